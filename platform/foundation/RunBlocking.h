#pragma once

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"

#include <QCoroTask>
#include <QThreadPool>
#include <memory>
#include <stop_token>
#include <type_traits>
#include <utility>

// Never co_await a temporary; name the task first:
//
//     auto loading = runBlocking([state] { return state->load(); });
//     const auto loaded = co_await loading;
//
// not `co_await runBlocking([state] { ... })`. GCC 12 mishandles the temporaries of an expression
// that suspends: a lambda written inside a co_await expression is destroyed one time too many
// once the awaited task suspends, so what its captures own is released twice (a shared pointer's
// count drops below its owners, a QString's data is freed while a copy still uses it). Naming the
// task ends every temporary of its statement before anything suspends. The same holds for every
// awaited call, not only runBlocking, wherever the co_await stands (a condition, a co_return).
// scripts/check-coawait (run by scripts/test) reports every co_await of a call or a temporary.

namespace pellora {

namespace detail {
template <typename Fn>
auto invokeBlocking(Fn& fn, const std::stop_token& token)
{
    if constexpr (std::is_invocable_v<Fn&, std::stop_token>)
        return fn(token);
    else
        return fn();
}
template <typename Fn>
using BlockingResult = decltype(invokeBlocking(std::declval<Fn&>(), std::declval<const std::stop_token&>()));
}  // namespace detail

// Runs blocking or CPU-heavy `fn` on a worker thread (the global pool unless `pool` is given)
// and awaits its result on the calling thread; what `fn` throws is rethrown there. `fn` may take
// the std::stop_token to end early; a token already stopped throws CancellationError without
// running it. The await lasts until `fn` returns, so `fn` may use the caller's data; wrap the
// call in withCancellation() to stop waiting at once instead (then `fn` must own what it uses).
template <typename Fn>
QCoro::Task<detail::BlockingResult<Fn>> runBlocking(Fn fn, std::stop_token token = {}, QThreadPool* pool = nullptr)
{
    using Result = detail::BlockingResult<Fn>;
    checkCancellation(token);
    auto outcome = std::make_shared<Completion<Result>>();
    auto work = std::make_shared<Fn>(std::move(fn));
    // The worker lets go of the callable before it reports, so the callable's captures are destroyed
    // by the awaiting side (on its thread) and never race with what the caller does next.
    (pool ? pool : QThreadPool::globalInstance())->start([outcome, work, token]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                detail::invokeBlocking(*work, token);
                work.reset();
                outcome->complete();
            } else {
                Result result = detail::invokeBlocking(*work, token);
                work.reset();
                outcome->complete(std::move(result));
            }
        } catch (...) {
            work.reset();
            outcome->fail(std::current_exception());
        }
    });
    auto waiting = outcome->wait();
    co_return co_await std::move(waiting);
}

}  // namespace pellora
