#pragma once

#include "PelloraKit/CompanionRecords/CompanionClaim.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"
#include "PelloraKit/CompanionSync/CompanionWork.h"
#include "platform/foundation/Date.h"

#include <QCoroTask>
#include <QUuid>
#include <optional>
#include <stop_token>

namespace pellora {

// The three job operations the Mac's worker runs a job through; CompanionSyncService is the
// implementation. Each takes the caller's stop token and ends with CancellationError when it is
// stopped.
class CompanionWorkerSync {
public:
    virtual ~CompanionWorkerSync() = default;

    // Claims the job of `requestID` for `macID`; absent, writing nothing, when it is no longer
    // claimable at `now`.
    virtual QCoro::Task<std::optional<CompanionWork>> claimWork(QUuid requestID, QUuid macID, Date now,
                                                                std::stop_token stop)
        = 0;
    // Stores `result` and completes the job held under `claim`.
    virtual QCoro::Task<void> completeWork(CompanionResult result, CompanionClaim claim, QUuid macID, Date now,
                                           std::stop_token stop)
        = 0;
    // Gives the claimed job up: queued again with `requeue`, else failed.
    virtual QCoro::Task<void> failWork(CompanionClaim claim, QUuid macID, Date now, bool requeue, std::stop_token stop)
        = 0;
    // Whether the job is stored completed under `claim`, with its result: a completion whose save
    // landed although the call reported an error. Reads only.
    virtual QCoro::Task<bool> isCompleted(CompanionClaim claim, std::stop_token stop) = 0;
};

}  // namespace pellora
