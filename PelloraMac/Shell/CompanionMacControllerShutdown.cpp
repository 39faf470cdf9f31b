/*
 * Stops the controller in three steps handed to the shutdown coordinator together with a timeout.
 * The first is synchronous and only signals: it sets the shutting-down flag and asks the session,
 * startup, installers, model work, exports and library pass to stop. The second saves a session
 * checkpoint, and the third waits until startup, the model operation and the session have ended.
 */
#include "PelloraMac/Shell/CompanionMacController.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

namespace {

// Gives a step whose controller is gone a task that ends at once, so there is still something to
// await.
QCoro::Task<void> nothing()
{
    co_return;
}

}  // namespace

QCoro::Task<CompanionShutdownResult> CompanionMacController::shutdown()
{
    requireMainThread("CompanionMacController::shutdown");
    // Every caller holds the controller while it waits. The steps hold it weakly: the coordinator
    // keeps a drained attempt (and its steps) for good, which must not keep the controller alive.
    const auto self = shared_from_this();
    const std::weak_ptr<CompanionMacController> weak = self;
    auto attempt = shutdownCoordinator_.prepare(
        shutdownTimeout,
        [weak] {
            if (const auto live = weak.lock())
                live->beginShutdown();
        },
        [weak] {
            const auto live = weak.lock();
            return live ? live->checkpointForShutdown() : nothing();
        },
        [weak] {
            const auto live = weak.lock();
            return live ? live->drainForShutdown() : nothing();
        });
    co_return co_await std::move(attempt);
}

void CompanionMacController::beginShutdown()
{
    requireMainThread("CompanionMacController::beginShutdown");
    assignAndNotify(*this, isShuttingDown_, true, &CompanionMacController::isShuttingDownChanged);
    session_->halt();
    if (startup_)
        startup_->cancel();
    for (const auto& [id, installer] : installers_)
        installer->pause();
    if (modelOperation_)
        modelOperation_->cancel();
    exportStop_.request_stop();
    libraryPass_->stop();
}

QCoro::Task<void> CompanionMacController::checkpointForShutdown()
{
    // Keeps the controller alive across the wait: the step's lambda drops its own reference once
    // it has returned the task.
    const auto self = shared_from_this();
    auto saving = session_->checkpoint();
    co_await std::move(saving);
}

QCoro::Task<void> CompanionMacController::drainForShutdown()
{
    const auto self = shared_from_this();
    // A copy, so the awaited handle stays the same if startup_ changes during the wait.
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
