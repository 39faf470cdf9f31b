#pragma once

#include <QCoroTask>
#include <exception>
#include <type_traits>

namespace pellora {

// Awaits `task` and gives its value; an error it throws is passed through `map` (exception_ptr in,
// exception_ptr out) and the mapped error is thrown instead. `map` runs outside the catch block, so
// it may rethrow and inspect the error freely.
template <typename T, typename Map>
QCoro::Task<T> withMappedErrors(QCoro::Task<T> task, Map map)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return;
        } else {
            co_return co_await std::move(task);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::rethrow_exception(map(failure));
}

}  // namespace pellora
