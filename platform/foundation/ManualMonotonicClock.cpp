#include "platform/foundation/ManualMonotonicClock.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ScopeGuard.h"

#include <algorithm>

namespace pellora {

ManualMonotonicClock::ManualMonotonicClock(MonotonicInstant start) : now_(start) {}

MonotonicInstant ManualMonotonicClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

QCoro::Task<void> ManualMonotonicClock::sleepUntil(MonotonicInstant deadline, std::stop_token token)
{
    checkCancellation(token);
    Completion<void> elapsed;
    {
        std::lock_guard lock(mutex_);
        if (now_ >= deadline)
            co_return;
        sleepers_.push_back(Sleeper{deadline, &elapsed});
    }
    ScopeGuard unregister([this, &elapsed] {
        std::lock_guard lock(mutex_);
        std::erase_if(sleepers_, [&](const Sleeper& sleeper) { return sleeper.elapsed == &elapsed; });
    });
    co_await elapsed.wait(std::move(token));
}

void ManualMonotonicClock::advance(std::chrono::nanoseconds duration)
{
    // Completing only posts the wake-ups, so it is safe under the lock; holding it keeps a
    // cancelled sleeper from ending its frame (and its Completion) meanwhile.
    std::lock_guard lock(mutex_);
    if (duration > std::chrono::nanoseconds(0))
        now_ = now_ + duration;
    auto split = std::stable_partition(sleepers_.begin(), sleepers_.end(),
                                       [this](const Sleeper& sleeper) { return sleeper.deadline > now_; });
    std::stable_sort(split, sleepers_.end(),
                     [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; });
    for (auto it = split; it != sleepers_.end(); ++it)
        it->elapsed->complete();
    sleepers_.erase(split, sleepers_.end());
}

std::size_t ManualMonotonicClock::sleeperCount() const
{
    std::lock_guard lock(mutex_);
    return sleepers_.size();
}

std::optional<MonotonicInstant> ManualMonotonicClock::nextDeadline() const
{
    std::lock_guard lock(mutex_);
    if (sleepers_.empty())
        return std::nullopt;
    return std::min_element(sleepers_.begin(), sleepers_.end(),
                            [](const Sleeper& a, const Sleeper& b) { return a.deadline < b.deadline; })
        ->deadline;
}

}  // namespace pellora
