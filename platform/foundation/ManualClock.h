#pragma once

#include "platform/foundation/Clock.h"

#include <mutex>

namespace pellora {

// A wall clock that moves only when told to; for tests. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date(0));

    Date now() const override;
    void setNow(Date date);
    // Moves the clock by `seconds` (negative moves it back, as a real wall clock may jump).
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    Date now_;
};

}  // namespace pellora
