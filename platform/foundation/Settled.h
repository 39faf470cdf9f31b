#pragma once

#include <QCoroTask>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pellora {

// What an awaited task ended with: its value, or the exception it threw (cancellation included).
// `settled` lets a coroutine handle a failure after the await, outside any catch block, where it
// may await again (a co_await inside a handler is ill-formed), and with one exit for every way
// a step can fail:
//
//     auto completing = settled(sync.completeWork(result, claim, macID, now, stop));
//     const Settled<void> completed = co_await std::move(completing);
//     if (completed.error) { ... co_await the failure path once ... }
template <typename T>
struct Settled {
    std::optional<T> value;
    std::exception_ptr error;

    bool succeeded() const { return !error; }
    T& operator*() { return *value; }
    const T& operator*() const { return *value; }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

template <>
struct Settled<void> {
    std::exception_ptr error;

    bool succeeded() const { return !error; }
};

// Awaits `task` and yields what it ended with; never throws. Name the returned task before
// awaiting it, as for every other call (RunBlocking.h).
template <typename T>
QCoro::Task<Settled<T>> settled(QCoro::Task<T> task)
{
    Settled<T> outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

}  // namespace pellora
