#pragma once

#include <QCoroTask>
#include <chrono>
#include <compare>
#include <stop_token>

namespace pellora {

// A point on a monotonic clock: the time since that clock's own origin. Instants of different
// clocks do not compare meaningfully.
struct MonotonicInstant {
    std::chrono::nanoseconds sinceOrigin{0};

    friend constexpr auto operator<=>(MonotonicInstant, MonotonicInstant) = default;
    friend constexpr MonotonicInstant operator+(MonotonicInstant instant, std::chrono::nanoseconds duration)
    {
        return MonotonicInstant{instant.sinceOrigin + duration};
    }
    friend constexpr std::chrono::nanoseconds operator-(MonotonicInstant a, MonotonicInstant b)
    {
        return a.sinceOrigin - b.sinceOrigin;
    }
};

// A clock for intervals, deadlines and sleeps, injected wherever code waits so that tests move
// virtual time instead of waiting. Sleeps have no tolerance and end with CancellationError as soon
// as their token is asked to stop. The clock must outlive its sleeps.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;

    virtual MonotonicInstant now() const = 0;
    // Suspends until now() has reached `deadline` (at once when it already has, after checking the
    // token). Throws CancellationError when `token` is or becomes stopped before that.
    virtual QCoro::Task<void> sleepUntil(MonotonicInstant deadline, std::stop_token token) = 0;

    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, std::stop_token token)
    {
        return sleepUntil(now() + duration, std::move(token));
    }
};

}  // namespace pellora
