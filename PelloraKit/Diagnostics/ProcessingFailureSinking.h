#pragma once

#include "PelloraKit/Diagnostics/NormalizedProcessingFailure.h"

namespace pellora {

// The crash-reporting side: true when the failure was handed on, false when it was not sent.
class ProcessingFailureSinking {
public:
    virtual ~ProcessingFailureSinking() = default;
    virtual bool submit(const NormalizedProcessingFailure& failure) = 0;
};

}  // namespace pellora
