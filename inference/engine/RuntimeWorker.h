#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pellora::RuntimeWorker {

// Runs `work` on a worker thread and resumes the awaiting coroutine on its own thread with the
// result, or with the exception `work` threw.
template <typename F>
auto run(F work) -> QCoro::Task<std::invoke_result_t<F>>
{
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        struct Outcome {
            std::exception_ptr error;
        };
        // The future is a named local: g++ 12 destroys temporaries of a co_await expression twice.
        QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
            Outcome o;
            try {
                work();
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        });
        const Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
            Outcome o;
            try {
                o.value.emplace(work());
            } catch (...) {
                o.error = std::current_exception();
            }
            return o;
        });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        co_return std::move(*outcome.value);
    }
}

}  // namespace pellora::RuntimeWorker
