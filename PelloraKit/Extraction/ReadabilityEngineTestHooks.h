#pragma once

#include "platform/web/WebViewConfiguration.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

class ReadabilityEngineLifecycleObserving;
class ReadabilityEngineNavigationObserving;

// What a test may hook into a web-view readability engine; the production engine has none.
struct ReadabilityEngineTestHooks {
    std::weak_ptr<ReadabilityEngineLifecycleObserving> lifecycleObserver;
    std::weak_ptr<ReadabilityEngineNavigationObserving> navigationObserver;
    // On cancellation, wait this long before failing the web-view run (unset: at once).
    std::optional<std::chrono::nanoseconds> cancellationAbortDelay;
    // Called last on each new configuration.
    std::function<void(WebViewConfiguration&)> configure;
    // When set, the run fails with navigationFailed before loading anything.
    std::exception_ptr forcedNavigationFailure;
    // When set, cleanup reports this error after tearing down.
    std::exception_ptr cleanupFailure;
};

}  // namespace pellora
