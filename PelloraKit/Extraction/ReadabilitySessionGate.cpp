/*
 * Serialises extraction runs with one active permit identifier and a queue of waiting coroutines.
 * acquire takes a free gate at once or suspends on a completion; release hands the gate straight
 * to the first waiter, so it is never free while someone waits. Cancellation is posted to the main
 * thread, where it removes the waiter if it is still queued.
 */
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>

namespace pellora {

ReadabilitySessionGate::ReadabilitySessionGate() : ReadabilitySessionGate(TestingHooks{}) {}

ReadabilitySessionGate::ReadabilitySessionGate(TestingHooks hooks)
    : testingHooks_(std::move(hooks)), self_(std::make_shared<ReadabilitySessionGate*>(this))
{}

ReadabilitySessionGate::~ReadabilitySessionGate() = default;

ReadabilitySessionGate& ReadabilitySessionGate::shared()
{
    static ReadabilitySessionGate gate;
    return gate;
}

QCoro::Task<ReadabilitySessionGate::Permit> ReadabilitySessionGate::acquire(std::stop_token stop)
{
    // A request that is already stopped throws before it touches the gate.
    checkCancellation(stop);
    const QUuid identifier = Uuid::random();
    if (!activePermitIdentifier_) {
        activePermitIdentifier_ = identifier;
        co_return Permit(identifier, this);
    }
    auto continuation = std::make_shared<Completion<Permit>>();
    waiters_.push_back(Waiter{identifier, continuation});
    if (testingHooks_.onWaiterEnqueued)
        testingHooks_.onWaiterEnqueued();
    // Runs on whatever thread stops the token, so it only posts the removal, which therefore
    // always comes after the enqueue above.
    std::stop_callback onStop(stop, [this, identifier] {
        if (testingHooks_.onCancellationObserved)
            testingHooks_.onCancellationObserved();
        EventLoop::postToMainThread([weak = std::weak_ptr(self_), identifier] {
            if (auto gate = weak.lock())
                (*gate)->scheduleRemoval(identifier);
        });
    });
    // Not with the stop token: a wait ended by it would drop a permit granted in the same turn.
    auto waiting = continuation->wait();
    Permit permit = co_await std::move(waiting);
    // The stop may arrive after the permit was granted, when removal no longer finds the waiter.
    // The permit is then released here, so the next run is not blocked.
    if (stop.stop_requested()) {
        release(permit);
        throw CancellationError();
    }
    co_return permit;
}

void ReadabilitySessionGate::scheduleRemoval(const QUuid& identifier)
{
    if (!testingHooks_.beforeCancellationRemoval) {
        removeWaiter(identifier);
        return;
    }
    // The lambda captures nothing because its closure is gone once the coroutine suspends;
    // parameters are copied into the coroutine frame instead.
    [](std::function<QCoro::Task<void>()> hook, std::weak_ptr<ReadabilitySessionGate*> weak,
       QUuid identifier) -> QCoro::Task<void> {
        try {
            auto hooked = hook();
            co_await std::move(hooked);
        } catch (...) {}
        // The gate may have been destroyed while the hook was awaited.
        if (auto gate = weak.lock())
            (*gate)->removeWaiter(identifier);
    }(testingHooks_.beforeCancellationRemoval, self_, identifier);
}

void ReadabilitySessionGate::release(const Permit& permit)
{
    // Releasing a permit twice has no effect, even if another run holds the gate by then, because
    // the identifiers differ.
    if (!activePermitIdentifier_ || *activePermitIdentifier_ != permit.identifier())
        return;
    if (waiters_.empty()) {
        activePermitIdentifier_.reset();
        return;
    }
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    // Set before the waiter is completed, so a waiter that resumes and releases at once is
    // recognised as the holder.
    activePermitIdentifier_ = next.identifier;
    next.continuation->complete(Permit(next.identifier, this));
}

void ReadabilitySessionGate::removeWaiter(const QUuid& identifier)
{
    const auto found = std::find_if(waiters_.begin(), waiters_.end(),
                                    [&](const Waiter& waiter) { return waiter.identifier == identifier; });
    if (found == waiters_.end())
        return;
    // Keeps the completion alive after erase destroys the queue entry, so the waiter has left the
    // queue before it is failed.
    const std::shared_ptr<Completion<Permit>> continuation = found->continuation;
    waiters_.erase(found);
    continuation->fail(std::make_exception_ptr(CancellationError()));
}

}  // namespace pellora
