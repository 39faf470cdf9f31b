#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/foundation/Uuid.h"

#include <QCoroTask>
#include <QUuid>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace pellora {

// Ties every cloud call of one share-intake client to the account that was signed in when the
// client was made. The account observer invalidates it when the account changes, the client when
// the signed-in user is not the one it serves; invalidation is final (the owner builds a new
// client). Shared by the client, the observer's handler and every running operation.
//
// Thread-safe: invalidate() may come from any thread, and so may the stop of a caller's token.
// Lock order: the epoch's (recursive) lock, then a call's own (plain) lock; neither is held across
// an await, and callers are always resumed on a later event-loop turn, never inside invalidate().
class ShareCompanionAccountEpoch : public std::enable_shared_from_this<ShareCompanionAccountEpoch> {
public:
    template <typename T>
    using Operation = std::function<QCoro::Task<T>(std::stop_token)>;

    static std::shared_ptr<ShareCompanionAccountEpoch> make()
    {
        return std::shared_ptr<ShareCompanionAccountEpoch>(new ShareCompanionAccountEpoch());
    }
    ShareCompanionAccountEpoch(const ShareCompanionAccountEpoch&) = delete;
    ShareCompanionAccountEpoch& operator=(const ShareCompanionAccountEpoch&) = delete;

    // Ends the epoch: every call in flight fails with accountUnavailable at once (its operation's
    // task is cancelled) and every later one fails without running. A second call does nothing.
    void invalidate();
    // The counter (0 until invalidated); accountUnavailable once invalidated.
    std::uint64_t current() const;
    // Not invalidated, and the counter still `captured`.
    bool isCurrent(std::uint64_t captured) const;
    bool isInvalidated() const;

    // Runs `body` under the epoch's lock: a short synchronous step that no invalidation may
    // overtake (the client's hand-over of a write). Re-entrant, so the body may use the epoch.
    template <typename Body>
    auto withLock(Body&& body) const
    {
        std::lock_guard lock(mutex_);
        return std::forward<Body>(body)();
    }

    // Runs one cloud call as a task of its own (started on a later turn of the main thread's event
    // loop, given that task's stop token) and awaits the first outcome: the operation's value or
    // error while the epoch is current; accountUnavailable as soon as the epoch is invalidated (a
    // value that arrives after it is dropped, an error becomes accountUnavailable); CancellationError
    // as soon as `stop` is requested. The latter two cancel the task and do not wait for it, so the
    // operation must own what it uses. A caller already stopped, or an epoch already invalidated,
    // starts nothing. Call from the main thread.
    template <typename T>
    QCoro::Task<T> perform(Operation<T> operation, std::stop_token stop);

    // Calls begun and not yet ended (for tests: zero whenever nothing runs).
    std::size_t registeredOperationCount() const;

private:
    ShareCompanionAccountEpoch() = default;

    // One perform call: its outcome (the first one recorded wins) and the task that runs it.
    template <typename T>
    class Pending {
    public:
        Completion<T>& completion() { return completion_; }
        bool isDone() const { return completion_.isDone(); }

        // Keeps the task unless an outcome came first (the caller stopped meanwhile): then it is
        // cancelled at once.
        void adopt(TaskHandle<void> task)
        {
            {
                std::lock_guard lock(mutex_);
                if (!completion_.isDone()) {
                    task_ = std::move(task);
                    return;
                }
            }
            task.cancel();
        }
        template <typename... Value>
        void complete(Value&&... value)
        {
            std::lock_guard lock(mutex_);
            if (completion_.isDone())
                return;
            if constexpr (std::is_void_v<T>)
                completion_.complete();
            else
                completion_.complete(std::forward<Value>(value)...);
            task_.reset();
        }
        // Records the failure when nothing was recorded yet and cancels the task.
        void fail(std::exception_ptr error)
        {
            std::optional<TaskHandle<void>> taken;
            {
                std::lock_guard lock(mutex_);
                if (completion_.isDone())
                    return;
                completion_.fail(std::move(error));
                taken = std::exchange(task_, std::nullopt);
            }
            if (taken)
                taken->cancel();
        }

    private:
        std::mutex mutex_;
        Completion<T> completion_;
        std::optional<TaskHandle<void>> task_;
    };

    static std::exception_ptr accountUnavailable()
    {
        return std::make_exception_ptr(
            ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::accountUnavailable));
    }

    void unregister(const QUuid& id);

    template <typename T>
    void begin(const std::shared_ptr<Pending<T>>& pending, const QUuid& id, Operation<T> operation);
    template <typename T>
    QCoro::Task<void> run(std::shared_ptr<Pending<T>> pending, std::uint64_t captured, QUuid id, Operation<T> operation,
                          std::stop_token stop);

    mutable std::recursive_mutex mutex_;
    std::uint64_t epoch_ = 0;
    bool invalidated_ = false;
    std::map<QUuid, std::function<void()>> cancellations_;
};

template <typename T>
QCoro::Task<T> ShareCompanionAccountEpoch::perform(Operation<T> operation, std::stop_token stop)
{
    checkCancellation(stop);
    auto pending = std::make_shared<Pending<T>>();
    const QUuid id = Uuid::random();
    begin(pending, id, std::move(operation));
    std::stop_callback onStop(stop, [self = shared_from_this(), pending, id] {
        pending->fail(std::make_exception_ptr(CancellationError()));
        self->unregister(id);
    });
    auto waiting = pending->completion().wait({}, pending);
    co_return co_await std::move(waiting);
}

template <typename T>
void ShareCompanionAccountEpoch::begin(const std::shared_ptr<Pending<T>>& pending, const QUuid& id,
                                       Operation<T> operation)
{
    std::lock_guard lock(mutex_);
    if (invalidated_) {
        pending->fail(accountUnavailable());
        return;
    }
    const std::uint64_t captured = epoch_;
    cancellations_.emplace(id, [pending] { pending->fail(accountUnavailable()); });
    pending->adopt(TaskHandle<void>::start(
        [self = shared_from_this(), pending, captured, id, operation = std::move(operation)](std::stop_token stop) {
            return self->run<T>(pending, captured, id, operation, std::move(stop));
        }));
}

template <typename T>
QCoro::Task<void> ShareCompanionAccountEpoch::run(std::shared_ptr<Pending<T>> pending, std::uint64_t captured, QUuid id,
                                                  Operation<T> operation, std::stop_token stop)
{
    std::exception_ptr error;
    try {
        if (!isCurrent(captured))
            std::rethrow_exception(accountUnavailable());
        checkCancellation(stop);
        if (!pending->isDone()) {
            auto running = operation(stop);
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                if (!isCurrent(captured))
                    std::rethrow_exception(accountUnavailable());
                pending->complete();
            } else {
                T value = co_await std::move(running);
                if (!isCurrent(captured))
                    std::rethrow_exception(accountUnavailable());
                pending->complete(std::move(value));
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        pending->fail(isInvalidated() ? accountUnavailable() : error);
    unregister(id);
}

}  // namespace pellora
