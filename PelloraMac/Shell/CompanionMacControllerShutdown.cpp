#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

QCoro::Task<CompanionShutdownResult> CompanionMacController::shutdown()
{
    requireMainThread("CompanionMacController::shutdown");
    const auto self = shared_from_this();
    auto attempt = shutdownCoordinator_.prepare(
        shutdownTimeout, [self] { self->beginShutdown(); }, [self] { return self->checkpointForShutdown(); },
        [self] { return self->drainForShutdown(); });
    co_return co_await std::move(attempt);
}

void CompanionMacController::beginShutdown()
{
    requireMainThread("CompanionMacController::beginShutdown");
    assign(isShuttingDown_, true, &CompanionMacController::isShuttingDownChanged);
    session_->halt();
    if (startup_)
        startup_->cancel();
    for (const auto& [id, installer] : installers_)
        installer->pause();
    if (modelOperation_)
        modelOperation_->cancel();
    exportStop_.request_stop();
}

QCoro::Task<void> CompanionMacController::checkpointForShutdown()
{
    const auto self = shared_from_this();
    auto saving = session_->checkpoint();
    co_await std::move(saving);
}

QCoro::Task<void> CompanionMacController::drainForShutdown()
{
    const auto self = shared_from_this();
    if (const std::optional<Task> starting = startup_) {
        auto ending = starting->finished();
        co_await std::move(ending);
    }
    if (const std::optional<Task> operation = modelOperation_) {
        auto ending = operation->finished();
        co_await std::move(ending);
    }
    auto stopping = session_->stop();
    co_await std::move(stopping);
}

}  // namespace pellora
