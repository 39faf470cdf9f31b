#pragma once

#include "platform/cloud/CloudBackend.h"
#include "platform/cloud/CloudBoundedWait.h"
#include "platform/cloud/CloudCallOptions.h"
#include "platform/cloud/CloudFaultInjector.h"
#include "platform/foundation/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace pellora {

// What a container and its database handles share: the backend, the faults and the default
// deadline. Every call runs through run(): stop token first, scripted faults, then the backend
// call bounded by the deadline and the stop token.
struct CloudCallContext : std::enable_shared_from_this<CloudCallContext> {
    std::shared_ptr<CloudBackend> backend;
    CloudFaultInjector faults;
    std::chrono::milliseconds defaultTimeout{60000};

    template <typename T>
    QCoro::Task<T> run(CloudOperation operation, std::stop_token stop, CloudCallOptions options,
                       std::function<QFuture<CloudBackendResult<T>>(const CloudBackendCall&)> start);

    [[noreturn]] static void throwTimedOut();
};

template <typename T>
QCoro::Task<T> CloudCallContext::run(CloudOperation operation, std::stop_token stop, CloudCallOptions options,
                                     std::function<QFuture<CloudBackendResult<T>>(const CloudBackendCall&)> start)
{
    // The call keeps its context alive even when its container and handles go away meanwhile.
    const auto self = shared_from_this();
    checkCancellation(stop);
    const std::chrono::milliseconds timeout = options.timeout.value_or(defaultTimeout);
    if (auto hook = faults.takeHook(operation)) {
        auto hooked = hook();
        co_await std::move(hooked);
    }
    const auto fault = faults.takeCallFault(operation);
    if (fault && fault->kind == CloudFaultInjector::CallFault::Kind::neverAnswer) {
        CloudBoundedWait silence(std::nullopt, stop, timeout);
        if (co_await std::move(silence) == CloudWaitOutcome::stopped)
            throw CancellationError();
        throwTimedOut();
    }
    if (fault && fault->timing == CloudFaultInjector::Timing::instead)
        throw *fault->error;

    const CloudBackendCall call{std::chrono::steady_clock::now() + timeout, stop};
    QFuture<CloudBackendResult<T>> future = start(call);
    CloudBoundedWait answer(QFuture<void>(future), stop, timeout);
    const CloudWaitOutcome outcome = co_await std::move(answer);
    if (outcome == CloudWaitOutcome::stopped)
        throw CancellationError();
    if (outcome == CloudWaitOutcome::timedOut)
        throwTimedOut();
    CloudBackendResult<T> result = future.result();
    if (fault)
        throw *fault->error;  // the work landed; the caller is told it failed
    if (result.error)
        std::rethrow_exception(result.error);
    co_return std::move(*result.value);
}

}  // namespace pellora
