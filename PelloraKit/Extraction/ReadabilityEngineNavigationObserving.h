#pragma once

#include "PelloraKit/Extraction/ReadabilityNavigationEvent.h"

namespace pellora {

// Told every navigation decision of a readability engine's web views (tests only).
class ReadabilityEngineNavigationObserving {
public:
    virtual ~ReadabilityEngineNavigationObserving() = default;
    virtual void record(ReadabilityNavigationEvent event) = 0;
};

}  // namespace pellora
