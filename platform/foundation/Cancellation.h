#pragma once

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

#include <QCoroTask>
#include <memory>
#include <stop_token>

namespace pellora {

// Throws CancellationError when `token` has been asked to stop.
inline void checkCancellation(const std::stop_token& token)
{
    if (token.stop_requested())
        throw CancellationError();
}

namespace detail {
template <typename T>
QCoro::Task<void> forwardOutcome(QCoro::Task<T> task, std::shared_ptr<Completion<T>> into)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            into->complete();
        } else {
            into->complete(co_await std::move(task));
        }
    } catch (...) {
        into->fail(std::current_exception());
    }
}
}  // namespace detail

// Awaits `task`, but throws CancellationError as soon as `token` is asked to stop. The task itself
// is not stopped: it runs to its end and its outcome is dropped, so whatever it touches must stay
// valid until then (pass it its own token to make it end early).
template <typename T>
QCoro::Task<T> withCancellation(QCoro::Task<T> task, std::stop_token token)
{
    checkCancellation(token);
    auto outcome = std::make_shared<Completion<T>>();
    detail::forwardOutcome(std::move(task), outcome);
    auto waiting = outcome->wait(std::move(token));
    co_return co_await std::move(waiting);
}

}  // namespace pellora
