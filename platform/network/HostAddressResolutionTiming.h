#pragma once

#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/SystemMonotonicClock.h"

#include <QCoroTask>
#include <chrono>
#include <stop_token>

namespace pellora {

// The time limit of one name resolution.
class HostAddressResolutionTiming {
public:
    virtual ~HostAddressResolutionTiming() = default;
    // Returns when the limit has passed; throws CancellationError when `stop` is asked to stop first.
    virtual QCoro::Task<void> waitForDeadline(std::stop_token stop) = 0;
};

// A fixed limit on a monotonic clock that keeps counting through suspend.
class DurationHostAddressResolutionTiming final : public HostAddressResolutionTiming {
public:
    explicit DurationHostAddressResolutionTiming(std::chrono::nanoseconds timeout,
                                                 MonotonicClock& clock = SystemMonotonicClock::continuous())
        : timeout_(timeout), clock_(clock)
    {}

    QCoro::Task<void> waitForDeadline(std::stop_token stop) override
    {
        auto sleeping = clock_.sleep(timeout_, std::move(stop));
        co_await std::move(sleeping);
    }

private:
    std::chrono::nanoseconds timeout_;
    MonotonicClock& clock_;
};

}  // namespace pellora
