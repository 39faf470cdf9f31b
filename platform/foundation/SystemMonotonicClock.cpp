/*
 * Reads one of two kernel clocks and turns a wait for an instant on it into a coroutine. A sleep
 * first checks for cancellation, returns at once when the deadline has passed, and otherwise arms
 * a timerfd or, failing that, a Qt timer. Either one finishes the same local completion, which the
 * coroutine awaits together with the stop token.
 */
#include "platform/foundation/SystemMonotonicClock.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ScopeGuard.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace pellora {

namespace {
timespec toTimespec(std::chrono::nanoseconds value)
{
    // Rounding down keeps the nanosecond part between 0 and 999,999,999 even for a negative value:
    // -0.5 s gives {-1, 500000000}.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(value);
    return timespec{time_t(seconds.count()), long((value - seconds).count())};
}
}  // namespace

SystemMonotonicClock::SystemMonotonicClock(Kind kind)
    : clockId_(kind == Kind::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC)
{}

SystemMonotonicClock& SystemMonotonicClock::continuous()
{
    static SystemMonotonicClock clock(Kind::continuous);
    return clock;
}

SystemMonotonicClock& SystemMonotonicClock::suspending()
{
    static SystemMonotonicClock clock(Kind::suspending);
    return clock;
}

MonotonicInstant SystemMonotonicClock::now() const
{
    timespec ts{};
    clock_gettime(clockId_, &ts);
    return MonotonicInstant{std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)};
}

QCoro::Task<void> SystemMonotonicClock::sleepUntil(MonotonicInstant deadline, std::stop_token token)
{
    checkCancellation(token);
    if (now() >= deadline)
        co_return;

    Completion<void> elapsed;
    const int fd = timerfd_create(clockId_, TFD_NONBLOCK | TFD_CLOEXEC);
    // Declared before the notifier and so destroyed after it: the descriptor must stay open while
    // the notifier watches it.
    ScopeGuard closeTimer([fd] {
        if (fd >= 0)
            ::close(fd);
    });
    std::optional<QSocketNotifier> notifier;
    std::optional<QTimer> fallback;
    // The early return above leaves only deadlines later than now, so this is never zero, a value
    // that would disarm the timer.
    const itimerspec timerSpec{timespec{0, 0}, toTimespec(deadline.sinceOrigin)};
    if (fd >= 0 && timerfd_settime(fd, TFD_TIMER_ABSTIME, &timerSpec, nullptr) == 0) {
        notifier.emplace(fd, QSocketNotifier::Read);
        QObject::connect(&*notifier, &QSocketNotifier::activated, [fd, &notifier, &elapsed] {
            std::uint64_t expirations = 0;
            if (::read(fd, &expirations, sizeof expirations) < 0 && errno == EAGAIN)
                return;  // spurious wake-up
            // One expiry is enough; without this a further activation could complete the wait a
            // second time.
            notifier->setEnabled(false);
            elapsed.complete();
        });
    } else {
        // No timerfd for this clock: a precise Qt timer, which does not count suspend.
        fallback.emplace();
        fallback->setSingleShot(true);
        fallback->setTimerType(Qt::PreciseTimer);
        QObject::connect(&*fallback, &QTimer::timeout, [&elapsed] { elapsed.complete(); });
        // Rounded up so that the timer is not set short of the deadline: 1.2 ms left becomes 2 ms.
        // The deadline may have passed since the first check, hence the floor of zero below.
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        fallback->start(std::max(remaining, std::chrono::milliseconds(0)));
    }
    auto waiting = elapsed.wait(std::move(token));
    co_await std::move(waiting);
}

}  // namespace pellora
