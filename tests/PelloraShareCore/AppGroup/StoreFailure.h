#pragma once

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"

#include <functional>
#include <optional>

namespace pellora::test {

// The store error case `f` throws, or none when it returns.
inline std::optional<SharedCompanionStoreError::Case> storeFailure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const SharedCompanionStoreError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

}  // namespace pellora::test
