/*
 * Ends an account's epoch once and answers whether it still holds; the flag, the counter and the
 * map of cancellation handlers change together under one lock.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionAccountEpoch.h"

namespace pellora {

void ShareCompanionAccountEpoch::invalidate()
{
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_)
            return;
        invalidated_ = true;
        ++epoch_;
        // Handlers are taken out here and run after the unlock, because each one takes its call's
        // own lock and cancels a task.
        for (auto& [id, handler] : cancellations_)
            handlers.push_back(std::move(handler));
        cancellations_.clear();
    }
    for (const auto& handler : handlers)
        handler();
}

std::uint64_t ShareCompanionAccountEpoch::current() const
{
    std::lock_guard lock(mutex_);
    if (invalidated_)
        std::rethrow_exception(accountUnavailable());
    return epoch_;
}

bool ShareCompanionAccountEpoch::isCurrent(std::uint64_t captured) const
{
    std::lock_guard lock(mutex_);
    return !invalidated_ && epoch_ == captured;
}

bool ShareCompanionAccountEpoch::isInvalidated() const
{
    std::lock_guard lock(mutex_);
    return invalidated_;
}

std::size_t ShareCompanionAccountEpoch::registeredOperationCount() const
{
    std::lock_guard lock(mutex_);
    return cancellations_.size();
}

void ShareCompanionAccountEpoch::unregister(const QUuid& id)
{
    std::lock_guard lock(mutex_);
    // An id that invalidate() has already cleared is simply not found, so a call that finishes
    // late may still unregister.
    cancellations_.erase(id);
}

}  // namespace pellora
