#pragma once

#include "platform/foundation/Error.h"

#include <exception>

namespace pellora {

// True when `error` holds an exception of type E (or derived from it); false for null.
template <typename E>
bool holds(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {}
    return false;
}

// True when `error` holds an exception of type E whose case is `errorCase`.
template <typename E>
bool holds(const std::exception_ptr& error, typename E::Case errorCase)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const E& failure) {
        return failure.errorCase() == errorCase;
    } catch (...) {}
    return false;
}

// The exception of type E (or derived from it) that `error` holds, else null. The pointer refers
// to the exception object that `error` owns, so it stays valid while `error` (or a copy) lives.
template <typename E>
const E* as(const std::exception_ptr& error)
{
    if (!error)
        return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const E& failure) {
        return &failure;
    } catch (...) {}
    return nullptr;
}

// True when `error` holds a CancellationError.
inline bool isCancellation(const std::exception_ptr& error)
{
    return holds<CancellationError>(error);
}

}  // namespace pellora
