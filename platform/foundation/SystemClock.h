#pragma once

#include "platform/foundation/Clock.h"

namespace pellora {

// The real wall clock (Date::now).
class SystemClock final : public Clock {
public:
    Date now() const override;
    // One shared instance for composition roots; the clock has no state.
    static const SystemClock& instance();
};

}  // namespace pellora
