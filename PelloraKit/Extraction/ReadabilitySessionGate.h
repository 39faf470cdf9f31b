#pragma once

#include "platform/foundation/Completion.h"

#include <QCoroTask>
#include <QUuid>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

// Lets one web-view extraction run at a time in the process: a run holds its permit from before
// it preprocesses the page until its web view is torn down. Waiting runs are served in arrival
// order; one cancelled while it waits leaves the queue with CancellationError. Used on the main
// thread; one shared gate serves every engine.
class ReadabilitySessionGate {
public:
    class Permit {
    public:
        const QUuid& identifier() const { return identifier_; }
        ReadabilitySessionGate* gate() const { return gate_; }
        // Asks the issuing gate to release this permit.
        void release() const { gate_->release(*this); }

    private:
        friend class ReadabilitySessionGate;
        Permit(QUuid identifier, ReadabilitySessionGate* gate) : identifier_(identifier), gate_(gate) {}

        QUuid identifier_;
        ReadabilitySessionGate* gate_;
    };

    struct TestingHooks {
        // On the gate, right after a waiter was queued.
        std::function<void()> onWaiterEnqueued;
        // From the stop callback of a waiting request, on the thread that asked it to stop.
        std::function<void()> onCancellationObserved;
        // Awaited before a cancelled waiter is removed.
        std::function<QCoro::Task<void>()> beforeCancellationRemoval;
    };

    ReadabilitySessionGate();
    explicit ReadabilitySessionGate(TestingHooks hooks);
    ~ReadabilitySessionGate();
    ReadabilitySessionGate(const ReadabilitySessionGate&) = delete;
    ReadabilitySessionGate& operator=(const ReadabilitySessionGate&) = delete;

    // The process-wide gate.
    static ReadabilitySessionGate& shared();

    // A permit, at once when the gate is free, else after the runs queued before. Throws
    // CancellationError when `stop` is stopped before or while waiting (a permit granted to a
    // stopped request is passed on, never lost).
    QCoro::Task<Permit> acquire(std::stop_token stop);
    // Hands the permit to the first waiter, or frees the gate. A permit that is not the active
    // one is ignored.
    void release(const Permit& permit);
    // Fails a queued waiter with CancellationError; nothing when it is no longer queued.
    void removeWaiter(const QUuid& identifier);

    const std::optional<QUuid>& activePermitIdentifier() const { return activePermitIdentifier_; }
    std::size_t waiterCount() const { return waiters_.size(); }

private:
    struct Waiter {
        QUuid identifier;
        std::shared_ptr<Completion<Permit>> continuation;
    };

    void scheduleRemoval(const QUuid& identifier);

    std::optional<QUuid> activePermitIdentifier_;
    std::deque<Waiter> waiters_;
    TestingHooks testingHooks_;
    // Lets work posted from a stop callback find out that the gate is gone.
    std::shared_ptr<ReadabilitySessionGate*> self_;
};

}  // namespace pellora
