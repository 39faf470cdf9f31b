#include "PelloraMac/Shell/CompanionShutdown.h"

#include "platform/foundation/MainThread.h"

#include <utility>

namespace pellora {

// What the tasks of one attempt share. The closures live here, not in the tasks' frames, so a
// capturing coroutine lambda keeps its captures while its task runs.
struct CompanionShutdown::Attempt {
    MonotonicClock& clock;
    std::chrono::nanoseconds timeout;
    Checkpoint checkpoint;
    Drain drain;
};

void CompanionShutdown::Completion::resume(CompanionShutdownResult result)
{
    if (pending_)
        outcome_.complete(result);
    pending_ = false;
}

QCoro::Task<CompanionShutdownResult> CompanionShutdown::Completion::result()
{
    auto waiting = outcome_.wait();
    co_return co_await std::move(waiting);
}

CompanionShutdown::CompanionShutdown(MonotonicClock& clock) : clock_(clock) {}

QCoro::Task<CompanionShutdownResult> CompanionShutdown::prepare(std::chrono::nanoseconds timeout,
                                                                BlockAdmission blockAdmission, Checkpoint checkpoint,
                                                                Drain drain)
{
    requireMainThread("CompanionShutdown::prepare");
    if (operation_) {
        const TaskHandle<CompanionShutdownResult> running = *operation_;
        const CompanionShutdownResult result = co_await running;
        co_return result;
    }
    blockAdmission();
    auto attempt = std::make_shared<Attempt>(Attempt{clock_, timeout, std::move(checkpoint), std::move(drain)});
    const auto started
        = TaskHandle<CompanionShutdownResult>::start([attempt]() -> QCoro::Task<CompanionShutdownResult> {
              auto running = run(attempt);
              co_return co_await std::move(running);
          });
    operation_ = started;
    const CompanionShutdownResult result = co_await started;
    // Only the call that started this attempt clears it, so waiters of the same attempt never
    // drop a later one.
    if (result == CompanionShutdownResult::blocked && operation_ == started)
        operation_.reset();
    co_return result;
}

QCoro::Task<CompanionShutdownResult> CompanionShutdown::run(std::shared_ptr<Attempt> attempt)
{
    try {
        auto first = attempt->checkpoint();
        co_await std::move(first);
    } catch (...) {
        co_return CompanionShutdownResult::blocked;
    }
    auto completion = std::make_shared<Completion>();
    // Neither racer is kept or cancelled: the loser runs on to its end.
    TaskHandle<void>::start([attempt, completion]() -> QCoro::Task<void> {
        auto racing = drainThenCheckpoint(attempt, completion);
        co_await std::move(racing);
    });
    TaskHandle<void>::start([attempt, completion]() -> QCoro::Task<void> {
        auto racing = limitThenCheckpoint(attempt, completion);
        co_await std::move(racing);
    });
    auto answer = completion->result();
    co_return co_await std::move(answer);
}

QCoro::Task<void> CompanionShutdown::drainThenCheckpoint(std::shared_ptr<Attempt> attempt,
                                                         std::shared_ptr<Completion> completion)
{
    try {
        auto draining = attempt->drain();
        co_await std::move(draining);
    } catch (...) {
        // A drain that fails anyway has stopped; the checkpoint decides.
    }
    try {
        auto saving = attempt->checkpoint();
        co_await std::move(saving);
        completion->resume(CompanionShutdownResult::drained);
    } catch (...) {
        completion->resume(CompanionShutdownResult::blocked);
    }
}

QCoro::Task<void> CompanionShutdown::limitThenCheckpoint(std::shared_ptr<Attempt> attempt,
                                                         std::shared_ptr<Completion> completion)
{
    try {
        auto sleeping = attempt->clock.sleep(attempt->timeout, {});
        co_await std::move(sleeping);
    } catch (...) {
        // An interrupted sleep counts as elapsed.
    }
    if (!completion->isPending())
        co_return;
    try {
        auto saving = attempt->checkpoint();
        co_await std::move(saving);
        completion->resume(CompanionShutdownResult::durableRestart);
    } catch (...) {
        completion->resume(CompanionShutdownResult::blocked);
    }
}

}  // namespace pellora
