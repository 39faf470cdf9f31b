/*
 * Moves a job through claim, completion, failure and cancellation, and applies expiry to it. A
 * claim ties the job to one attempt and one owner generation; complete and fail accept only that
 * claim while the job is running. Checks run in a fixed order, so when several would fail, the
 * first decides which failure the caller sees.
 */
#include "PelloraKit/CompanionRecords/CompanionTransition.h"

#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/Text.h"

#include <limits>

namespace pellora {

namespace {

using Failure = CompanionTransitionFailure::Case;

[[noreturn]] void refuse(Failure kind)
{
    throw CompanionTransitionFailure(kind);
}

// The states that can be claimed and that can expire. Retention drops the input in the other
// three.
bool isOpen(CompanionJobState state)
{
    return state == CompanionJobState::queued || state == CompanionJobState::running
        || state == CompanionJobState::failed;
}

// Fails once the head names another request or is cancelled, which makes work on the older job
// superseded.
bool leadsTo(const CompanionHead& head, const CompanionJob& job)
{
    return head.bookmarkID == job.bookmarkID && head.currentRequestID == job.requestID && !head.cancelled;
}

bool holds(const CompanionJob& job, const CompanionClaim& claim)
{
    return job.state == CompanionJobState::running && job.claim && *job.claim == claim
        && claim.requestID == job.requestID;
}

// With no active Mac, no Mac is selected.
bool selectsThisMac(const CompanionControl& control, const QUuid& macID)
{
    const std::optional<QUuid> active = control.activeMacID();
    return active && *active == macID;
}

// The input must carry the job's own bookmark and fingerprint; the text limit counts graphemes,
// not UTF-16 units.
bool hasUsableInput(const CompanionJob& job)
{
    return job.input && job.input->bookmarkID == job.bookmarkID && job.input->fingerprint == job.fingerprint
        && !job.input->text.isEmpty() && Text::graphemeCount(job.input->text) <= CompanionInput::maximumTextLength;
}

}  // namespace

namespace CompanionTransition {

CompanionClaim claim(CompanionJob& job, const CompanionHead& head, const CompanionControl& control, const QUuid& macID,
                     const QUuid& attemptID, Date now)
{
    if (!leadsTo(head, job))
        refuse(Failure::superseded);
    if (!selectsThisMac(control, macID))
        refuse(Failure::notSelectedMac);
    // The limit is exclusive: a job claimed exactly at expiresAt is refused.
    if (!(now < job.expiresAt))
        refuse(Failure::expired);
    if (!isOpen(job.state))
        refuse(Failure::invalidState);
    if (!hasUsableInput(job))
        refuse(Failure::missingInput);
    // A new attempt may take over a running job, but the attempt already recorded in the claim
    // cannot claim again.
    if (job.claim && job.claim->attemptID == attemptID)
        refuse(Failure::staleClaim);

    // The generation is copied here so that complete can tell when the control has moved on since
    // the claim.
    const CompanionClaim newClaim{job.requestID, attemptID, control.ownerGeneration};
    job.claim = newClaim;
    job.state = CompanionJobState::running;
    return newClaim;
}

void complete(CompanionJob& job, const CompanionHead& head, const CompanionControl& control, const QUuid& macID,
              const CompanionClaim& claim, const CompanionResult& result, Date now)
{
    if (!leadsTo(head, job))
        refuse(Failure::superseded);
    if (!(now < job.expiresAt))
        refuse(Failure::expired);
    if (!holds(job, claim) || claim.ownerGeneration != control.ownerGeneration || !selectsThisMac(control, macID))
        refuse(Failure::staleClaim);
    // The stored-record rules, not a looser trimmed test: a result they refuse would be saved as
    // completed and then dropped by every reader.
    if (result.requestID != job.requestID || result.fingerprint != job.fingerprint || !result.isValidStoredRecord())
        refuse(Failure::invalidResult);

    job.state = CompanionJobState::completed;
    job.input.reset();
}

void cancel(CompanionJob& job, CompanionHead& head, const QUuid& requestID)
{
    if (job.requestID != head.currentRequestID || job.requestID != requestID || head.bookmarkID != job.bookmarkID)
        refuse(Failure::superseded);
    // Cancelling twice is harmless to the head: generation 4 becomes 5 on the first call and stays
    // 5 on the second.
    if (!head.cancelled) {
        // Tested before the increment, since signed overflow is undefined, and before any change
        // to head or job.
        if (head.generation == std::numeric_limits<qint64>::max())
            refuse(Failure::invalidState);
        head.generation += 1;
        head.cancelled = true;
    }
    job.state = CompanionJobState::cancelled;
    job.input.reset();
}

void fail(CompanionJob& job, const CompanionClaim& claim, Date now)
{
    if (!holds(job, claim))
        refuse(Failure::staleClaim);
    job.state = CompanionJobState::failed;
    // A failed job is still open, so it keeps its input for another claim, unless `now` has
    // reached expiresAt: then it ends as expired, without input.
    job = CompanionRetention::applied(job, now);
}

}  // namespace CompanionTransition

namespace CompanionRetention {

// With expiresAt at 100, a queued job is returned unchanged at 99 and becomes expired at 100. A
// completed job keeps its state at any time.
CompanionJob applied(const CompanionJob& job, Date now)
{
    CompanionJob copy = job;
    if (isOpen(copy.state)) {
        if (!(now >= copy.expiresAt))
            return copy;
        copy.state = CompanionJobState::expired;
    }
    copy.input.reset();
    return copy;
}

}  // namespace CompanionRetention

}  // namespace pellora
