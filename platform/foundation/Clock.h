#pragma once

#include "platform/foundation/Date.h"

namespace pellora {

// The wall clock, injected into every service that reads the current time, so that a test can move
// all of them at once. Implementations are safe to call from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
};

}  // namespace pellora
