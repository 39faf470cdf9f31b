#pragma once

#include <mutex>
#include <optional>

namespace pellora {

// Which of cancellation and the time limit reached a web-view run first. Shared between the
// main-thread run, its time-out and the stop callback (any thread) through its lock.
class ReadabilityTerminalOutcomeArbiter {
public:
    enum class Outcome { cancelled, timedOut };

    // Records `candidate` unless an outcome is recorded already; whether `candidate` is the
    // recorded one.
    bool resolve(Outcome candidate)
    {
        std::lock_guard guard(lock_);
        if (!resolvedOutcome_)
            resolvedOutcome_ = candidate;
        return *resolvedOutcome_ == candidate;
    }

    std::optional<Outcome> outcome() const
    {
        std::lock_guard guard(lock_);
        return resolvedOutcome_;
    }

private:
    mutable std::mutex lock_;
    std::optional<Outcome> resolvedOutcome_;
};

}  // namespace pellora
