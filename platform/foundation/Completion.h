#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pellora {

namespace detail {

// One suspended awaiter of a Completion. Whoever wins wake() posts the resumption to the
// awaiter's own thread, so a coroutine never resumes inside complete(), inside a timer's or
// socket's signal, or inside request_stop() on some other thread.
class CompletionWaiter : public std::enable_shared_from_this<CompletionWaiter> {
public:
    enum class State { waiting, completed, cancelled };

    CompletionWaiter(std::coroutine_handle<> handle, QObject* context) : handle_(handle), context_(context) {}

    bool wake(State reason)
    {
        State expected = State::waiting;
        if (!state_.compare_exchange_strong(expected, reason, std::memory_order_acq_rel))
            return false;
        EventLoop::post(context_, [self = shared_from_this()] { self->handle_.resume(); });
        return true;
    }

    State state() const { return state_.load(std::memory_order_acquire); }

private:
    std::coroutine_handle<> handle_;
    QObject* context_;
    std::atomic<State> state_{State::waiting};
};

}  // namespace detail

// A one-shot outcome (a value or an error) that any number of coroutines await. complete() and
// fail() may be called from any thread; the first outcome wins. Each awaiter resumes on a later
// turn of its own thread's event loop and gets a copy of the value (or the error rethrown).
// An awaiter that passes a stop token stops waiting with CancellationError as soon as the token
// is asked to stop; the outcome and the other awaiters are unaffected.
// Awaiting needs a running event loop on the awaiter's thread. The Completion must outlive its
// pending awaiters.
template <typename T>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // index 0: pending, 1: value, 2: error
    using Outcome = std::variant<std::monostate, Stored, std::exception_ptr>;

public:
    class Awaiter;

    Completion() = default;
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    bool complete() requires std::is_void_v<T> { return settle(Outcome(std::in_place_index<1>)); }

    template <typename U = Stored>
    requires(!std::is_void_v<T>) bool complete(U&& value)
    {
        return settle(Outcome(std::in_place_index<1>, std::forward<U>(value)));
    }

    bool fail(std::exception_ptr error) { return settle(Outcome(std::in_place_index<2>, std::move(error))); }

    bool isDone() const
    {
        std::lock_guard lock(mutex_);
        return outcome_.index() != 0;
    }

    Awaiter wait(std::stop_token token = {}) { return Awaiter(*this, std::move(token), nullptr); }
    // The same, keeping `owner` (whatever holds this Completion) alive while waiting.
    Awaiter wait(std::stop_token token, std::shared_ptr<const void> owner)
    {
        return Awaiter(*this, std::move(token), std::move(owner));
    }

    class Awaiter {
    public:
        Awaiter(Completion& completion, std::stop_token token, std::shared_ptr<const void> owner)
            : completion_(completion), token_(std::move(token)), owner_(std::move(owner))
        {}
        // Moved only before the wait begins (the compiler may move it into the coroutine frame).
        Awaiter(Awaiter&& other) noexcept
            : completion_(other.completion_), token_(std::move(other.token_)), owner_(std::move(other.owner_))
        {}
        Awaiter& operator=(Awaiter&&) = delete;

        bool await_ready()
        {
            if (completion_.isDone())
                return true;
            cancelledEarly_ = token_.stop_requested();
            return cancelledEarly_;
        }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            waiter_ = std::make_shared<detail::CompletionWaiter>(handle, EventLoop::currentThreadContext());
            {
                std::lock_guard lock(completion_.mutex_);
                if (completion_.outcome_.index() != 0) {
                    waiter_.reset();
                    return false;
                }
                completion_.waiters_.push_back(waiter_);
            }
            if (token_.stop_possible())
                stopCallback_.emplace(token_, Wake{waiter_});
            return true;
        }

        T await_resume()
        {
            stopCallback_.reset();
            if (cancelledEarly_)
                throw CancellationError();
            if (waiter_ && waiter_->state() == detail::CompletionWaiter::State::cancelled) {
                completion_.forget(waiter_);
                throw CancellationError();
            }
            return completion_.result();
        }

    private:
        struct Wake {
            std::weak_ptr<detail::CompletionWaiter> waiter;
            void operator()() const
            {
                if (auto locked = waiter.lock())
                    locked->wake(detail::CompletionWaiter::State::cancelled);
            }
        };

        Completion& completion_;
        std::stop_token token_;
        std::shared_ptr<const void> owner_;
        std::shared_ptr<detail::CompletionWaiter> waiter_;
        std::optional<std::stop_callback<Wake>> stopCallback_;
        bool cancelledEarly_ = false;
    };

private:
    bool settle(Outcome outcome)
    {
        std::vector<std::shared_ptr<detail::CompletionWaiter>> waiters;
        {
            std::lock_guard lock(mutex_);
            if (outcome_.index() != 0)
                return false;
            outcome_ = std::move(outcome);
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters)
            waiter->wake(detail::CompletionWaiter::State::completed);
        return true;
    }

    void forget(const std::shared_ptr<detail::CompletionWaiter>& waiter)
    {
        std::lock_guard lock(mutex_);
        std::erase(waiters_, waiter);
    }

    T result() const
    {
        std::lock_guard lock(mutex_);
        if (outcome_.index() == 2)
            std::rethrow_exception(std::get<2>(outcome_));
        if constexpr (!std::is_void_v<T>)
            return std::get<1>(outcome_);
    }

    mutable std::mutex mutex_;
    Outcome outcome_;
    std::vector<std::shared_ptr<detail::CompletionWaiter>> waiters_;
};

}  // namespace pellora
