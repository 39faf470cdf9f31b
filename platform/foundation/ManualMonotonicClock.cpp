/*
 * Runs sleeps against a time that is moved by hand. A sleeping coroutine registers a pointer to a
 * Completion in its own frame, and advance() completes those whose deadline is reached and drops
 * them from the list. One mutex guards both the time and the list.
 */
#include "platform/foundation/ManualMonotonicClock.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ScopeGuard.h"

#include <algorithm>

namespace pellora {

ManualMonotonicClock::ManualMonotonicClock(MonotonicInstant start) : state_(std::make_shared<State>())
{
    state_->now = start;
}

MonotonicInstant ManualMonotonicClock::now() const
{
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

QCoro::Task<void> ManualMonotonicClock::sleepUntil(MonotonicInstant deadline, std::stop_token token)
{
    checkCancellation(token);
    Completion<void> elapsed;
    // The frame's own reference: the clock may be gone when the coroutine resumes, so nothing
    // below touches `this`.
    const std::shared_ptr<State> state = state_;
    {
        // Checking the time and registering under one lock keeps an advance() from slipping
        // between them and missing this sleeper.
        std::lock_guard lock(state->mutex);
        if (state->now >= deadline)
            co_return;
        state->sleepers.push_back(Sleeper{deadline, &elapsed});
    }
    // Declared after `elapsed`, so it runs before `elapsed` is destroyed, also when cancellation
    // throws. After a normal wake-up advance() has already erased the entry and nothing is left to
    // remove.
    ScopeGuard unregister([state, &elapsed] {
        std::lock_guard lock(state->mutex);
        std::erase_if(state->sleepers, [&](const Sleeper& sleeper) { return sleeper.elapsed == &elapsed; });
    });
    auto waiting = elapsed.wait(std::move(token));
    co_await std::move(waiting);
}

void ManualMonotonicClock::advance(std::chrono::nanoseconds duration)
{
    // Completing only posts the wake-ups, so it is safe under the lock; holding it keeps a
    // cancelled sleeper from ending its frame (and its Completion) meanwhile.
    std::lock_guard lock(state_->mutex);
    if (duration > std::chrono::nanoseconds(0))
        state_->now = state_->now + duration;
    // Sleepers not yet due stay in front and the due ones move behind them. At time 10, deadlines
    // 12, 8, 10 become 12 | 8, 10, and the last two are completed in deadline order.
    auto split = std::stable_partition(state_->sleepers.begin(), state_->sleepers.end(),
                                       [now = state_->now](const Sleeper& sleeper) { return sleeper.deadline > now; });
    std::stable_sort(split, state_->sleepers.end(),
                     [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    for (auto it = split; it != state_->sleepers.end(); ++it)
        it->elapsed->complete();
    state_->sleepers.erase(split, state_->sleepers.end());
}

std::size_t ManualMonotonicClock::sleeperCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->sleepers.size();
}

std::optional<MonotonicInstant> ManualMonotonicClock::nextDeadline() const
{
    std::lock_guard lock(state_->mutex);
    if (state_->sleepers.empty())
        return std::nullopt;
    return std::min_element(state_->sleepers.begin(), state_->sleepers.end(),
                            [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; })
        ->deadline;
}

}  // namespace pellora
