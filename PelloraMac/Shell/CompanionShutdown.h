#pragma once

#include "PelloraMac/Shell/CompanionShutdownResult.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

// Decides whether the app may quit (or relaunch) without losing work. The caller says how to stop
// admission, how to save every store and how to wait for running work; this class orders them:
// admission is blocked once per attempt, a checkpoint is saved, then the drain races a time limit
// that counts from the end of that first checkpoint. Every caller of one attempt gets the same one
// answer; an attempt that ends `blocked` can be retried.
//
// Main thread only. The clock must outlive every attempt, including the losing side of a race,
// which runs on to its end. The checkpoint may be entered again while an earlier call of it is
// suspended (the one after the drain and the one at the limit can overlap).
class CompanionShutdown {
public:
    using BlockAdmission = std::function<void()>;
    // Saves every store; throws on a failed save.
    using Checkpoint = std::function<QCoro::Task<void>()>;
    // Ends when running work has stopped; never throws.
    using Drain = std::function<QCoro::Task<void>()>;

    // The one answer of one attempt: the first delivery wins, later ones are dropped.
    class Completion {
    public:
        void resume(CompanionShutdownResult result);
        bool isPending() const { return pending_; }
        QCoro::Task<CompanionShutdownResult> result();

    private:
        bool pending_ = true;
        pellora::Completion<CompanionShutdownResult> outcome_;
    };

    explicit CompanionShutdown(MonotonicClock& clock);

    // The running or finished attempt's result when there is one (no closure runs then); otherwise
    // a new attempt. `blockAdmission` runs before anything is awaited.
    QCoro::Task<CompanionShutdownResult> prepare(std::chrono::nanoseconds timeout, BlockAdmission blockAdmission,
                                                 Checkpoint checkpoint, Drain drain);

    // Whether an attempt is running or has finished with a result that stands.
    bool hasOperation() const { return operation_.has_value(); }

private:
    struct Attempt;
    static QCoro::Task<CompanionShutdownResult> run(std::shared_ptr<Attempt> attempt);
    static QCoro::Task<void> drainThenCheckpoint(std::shared_ptr<Attempt> attempt,
                                                 std::shared_ptr<Completion> completion);
    static QCoro::Task<void> limitThenCheckpoint(std::shared_ptr<Attempt> attempt,
                                                 std::shared_ptr<Completion> completion);

    MonotonicClock& clock_;
    std::optional<TaskHandle<CompanionShutdownResult>> operation_;
};

}  // namespace pellora
