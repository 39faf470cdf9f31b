#pragma once

#include "platform/foundation/MonotonicClock.h"

#include <ctime>

namespace pellora {

// The system's monotonic clocks. `continuous` (CLOCK_BOOTTIME) keeps counting while the machine
// is suspended: deadlines and pauses that must include sleep time use it, and a sleep whose
// deadline passed during suspend ends right after resume. `suspending` (CLOCK_MONOTONIC) stops
// while suspended. Sleeps are timerfd timers with absolute deadlines on the same clock, watched by
// the calling thread's event loop.
class SystemMonotonicClock final : public MonotonicClock {
public:
    enum class Kind { continuous, suspending };

    explicit SystemMonotonicClock(Kind kind);
    static SystemMonotonicClock& continuous();
    static SystemMonotonicClock& suspending();

    MonotonicInstant now() const override;
    QCoro::Task<void> sleepUntil(MonotonicInstant deadline, std::stop_token token) override;

private:
    clockid_t clockId_;
};

}  // namespace pellora
