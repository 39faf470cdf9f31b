#pragma once

#include <chrono>
#include <optional>

namespace pellora {

// Per-call settings. A call that has not answered by its deadline ends with
// CloudError(networkFailure); without a timeout here the container's default applies (60 s
// unless configured).
struct CloudCallOptions {
    std::optional<std::chrono::milliseconds> timeout;
};

}  // namespace pellora
