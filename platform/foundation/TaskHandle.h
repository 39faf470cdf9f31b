#pragma once

#include "platform/foundation/Completion.h"
#include "platform/foundation/EventLoop.h"

#include <QCoroTask>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace pellora {

namespace detail {
// Task bodies take their task's stop token, or nothing when they never look at it.
template <typename Body>
auto invokeTaskBody(Body& body, std::stop_token token)
{
    if constexpr (std::is_invocable_v<Body&, std::stop_token>)
        return body(std::move(token));
    else
        return body();
}
}  // namespace detail

// The handle of a main-thread task that outlives the call that started it, kept in a field.
// The body starts on a later turn of the main thread's event loop, never inline, so the handle
// is stored before the body runs. The task has its own stop source: cancel() asks the body to stop
// through the token it was given, and the body decides how it ends. Any number of coroutines may
// await the task's end; dropping every handle does not stop it. Handles compare by identity; a
// field that may hold no task is a std::optional<TaskHandle<T>>.
template <typename T = void>
class TaskHandle {
    struct State {
        std::stop_source stop;
        Completion<T> completion;
    };

public:
    // `body` returns QCoro::Task<T> and takes the task's std::stop_token (or nothing). It is kept
    // alive until the task ends, so a capturing lambda coroutine is safe. It runs even when
    // cancel() came first, and then sees its token already stopped.
    template <typename Body>
    static TaskHandle start(Body body)
    {
        auto state = std::make_shared<State>();
        auto owned = std::make_shared<Body>(std::move(body));
        EventLoop::postToMainThread([state, owned] { drive(state, owned); });
        return TaskHandle(std::move(state));
    }

    void cancel() const { state_->stop.request_stop(); }
    bool isCancelled() const { return state_->stop.stop_requested(); }
    bool isFinished() const { return state_->completion.isDone(); }
    std::stop_token stopToken() const { return state_->stop.get_token(); }

    // The task's value, or its error rethrown, once it has ended. A stop of `waiter` ends only this
    // wait, with CancellationError; the task runs on.
    QCoro::Task<T> value(std::stop_token waiter = {}) const { return awaitEnd(state_, std::move(waiter)); }
    auto operator co_await() const { return state_->completion.wait({}, state_); }
    // Ends when the task has ended, whatever its outcome (for shutdown paths that only wait).
    // A stop of `waiter` ends the wait with CancellationError.
    QCoro::Task<void> finished(std::stop_token waiter = {}) const { return awaitFinished(state_, std::move(waiter)); }

    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

private:
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    template <typename Body>
    static QCoro::Task<void> drive(std::shared_ptr<State> state, std::shared_ptr<Body> body)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                auto running = detail::invokeTaskBody(*body, state->stop.get_token());
                co_await std::move(running);
                state->completion.complete();
            } else {
                auto running = detail::invokeTaskBody(*body, state->stop.get_token());
                state->completion.complete(co_await std::move(running));
            }
        } catch (...) {
            state->completion.fail(std::current_exception());
        }
    }

    static QCoro::Task<T> awaitEnd(std::shared_ptr<State> state, std::stop_token waiter)
    {
        auto waiting = state->completion.wait(std::move(waiter));
        co_return co_await std::move(waiting);
    }

    static QCoro::Task<void> awaitFinished(std::shared_ptr<State> state, std::stop_token waiter)
    {
        try {
            auto waiting = state->completion.wait(waiter);
            co_await std::move(waiting);
        } catch (...) {
            if (!state->completion.isDone())
                throw;  // the waiter was stopped, not the task
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace pellora
