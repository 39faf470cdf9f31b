#pragma once

#include "PelloraKit/CompanionRecords/CompanionControl.h"
#include "PelloraKit/CompanionRecords/CompanionHead.h"
#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/CompanionRecords/CompanionResult.h"

namespace pellora {

// The pure moves of a job between states. Each checks everything before its first change and throws
// CompanionTransitionFailure, leaving every argument as it was, when a check fails.
namespace CompanionTransition {

// This Mac takes the job (queued, running under another attempt, or failed).
CompanionClaim claim(CompanionJob& job, const CompanionHead& head, const CompanionControl& control, const QUuid& macID,
                     const QUuid& attemptID, Date now);
// The Mac delivers `result` under `claim`. The result must already be in its stored form (its text
// trimmed by the caller): one that stored-record readers would refuse is refused here.
void complete(CompanionJob& job, const CompanionHead& head, const CompanionControl& control, const QUuid& macID,
              const CompanionClaim& claim, const CompanionResult& result, Date now);
// Withdraws the request `requestID`; the first cancel marks the head and raises its generation.
void cancel(CompanionJob& job, CompanionHead& head, const QUuid& requestID);
// The Mac gives the job up; it may be claimed again unless it has expired meanwhile.
void fail(CompanionJob& job, const CompanionClaim& claim, Date now);

}  // namespace CompanionTransition

namespace CompanionRetention {

// Expires an open job at or after `expiresAt` and drops the input of every finished job.
CompanionJob applied(const CompanionJob& job, Date now);

}  // namespace CompanionRetention

}  // namespace pellora
