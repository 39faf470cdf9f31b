#pragma once

#include "platform/foundation/MonotonicClock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellora {

template <typename T>
class Completion;

// Virtual monotonic time for tests: now() moves only through advance(), and a sleep ends when an
// advance reaches its deadline. Woken sleepers resume on a later event-loop turn of their own
// thread (QCoro::waitFor or processEvents runs them), possibly after the clock is gone: a
// cancelled sleep may end after its test's fixture. Thread-safe.
class ManualMonotonicClock final : public MonotonicClock {
public:
    explicit ManualMonotonicClock(MonotonicInstant start = {});

    MonotonicInstant now() const override;
    QCoro::Task<void> sleepUntil(MonotonicInstant deadline, std::stop_token token) override;

    // Moves time forward (never back) and wakes every sleeper whose deadline is reached.
    void advance(std::chrono::nanoseconds duration);
    // Sleeps now suspended and not yet woken: lets a test see that code reached its pause.
    std::size_t sleeperCount() const;
    // The earliest deadline among them, if any.
    std::optional<MonotonicInstant> nextDeadline() const;

private:
    struct Sleeper {
        MonotonicInstant deadline;
        Completion<void>* elapsed;
    };

    // Shared with the sleeping frames, which may end after the clock.
    struct State {
        std::mutex mutex;
        MonotonicInstant now;
        std::vector<Sleeper> sleepers;
    };
    std::shared_ptr<State> state_;
};

}  // namespace pellora
