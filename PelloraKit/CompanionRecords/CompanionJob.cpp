/*
 * Creates queued jobs, checks the rules between the fields of a stored job, and converts jobs to
 * and from JSON. Reading and checking are separate steps: fromJson accepts a running job without a
 * claim, and isValidStoredRecord is what refuses it.
 */
#include "PelloraKit/CompanionRecords/CompanionJob.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

#include <cmath>

namespace pellora {

CompanionJob CompanionJob::make(QUuid requestID, CompanionInput input, Date createdAt)
{
    CompanionJob job;
    job.requestID = requestID;
    // The identifier and fingerprint must be copied out before input is moved from two lines
    // below. These copies are what isValidStoredRecord later compares with the input.
    job.bookmarkID = input.bookmarkID;
    job.fingerprint = input.fingerprint;
    job.input = std::move(input);
    job.state = CompanionJobState::queued;
    job.createdAt = createdAt;
    job.expiresAt = createdAt.addingSeconds(lifetime);
    return job;
}

bool CompanionJob::isValidStoredRecord() const
{
    if (!CompanionText::isLowerHexDigest(fingerprint))
        return false;
    // The range test is written as a negation so that a NaN span fails too. A job from make spans
    // 604800 seconds and passes, while 604802 is refused.
    const double lifeSpan = expiresAt.secondsSince(createdAt);
    if (!std::isfinite(createdAt.secondsSinceReferenceDate) || !(lifeSpan > 0 && lifeSpan <= maximumStoredLifetime))
        return false;
    if (intakeID && *intakeID != requestID)
        return false;
    // Open jobs must carry their input, and completed, cancelled or expired ones must not.
    const bool open = state == CompanionJobState::queued || state == CompanionJobState::running
        || state == CompanionJobState::failed;
    if (open != input.has_value())
        return false;
    // A queued or failed job may have a claim or none, but running and completed need one.
    if ((state == CompanionJobState::running || state == CompanionJobState::completed) && !claim)
        return false;
    // A claim made for another request doesn't count, whatever the state.
    if (claim && (claim->requestID != requestID || claim->ownerGeneration < 0))
        return false;
    if (input
        && (input->bookmarkID != bookmarkID || !CompanionText::equal(input->fingerprint, fingerprint)
            || !input->hasValidFields()))
        return false;
    return true;
}

JsonValue CompanionJob::toJson() const
{
    return JsonObjectBuilder()
        .set("requestID", requestID)
        .set("bookmarkID", bookmarkID)
        .set("fingerprint", fingerprint)
        .set("input", input)
        .set("intakeID", intakeID)
        .set("claim", claim)
        .set("state", state)
        .set("createdAt", createdAt)
        .set("expiresAt", expiresAt)
        .build();
}

CompanionJob CompanionJob::fromJson(const JsonReader& in)
{
    CompanionJob job;
    job.requestID = in.required<QUuid>("requestID");
    job.bookmarkID = in.required<QUuid>("bookmarkID");
    job.fingerprint = in.required<QString>("fingerprint");
    job.input = in.optional<CompanionInput>("input");
    job.intakeID = in.optional<QUuid>("intakeID");
    job.claim = in.optional<CompanionClaim>("claim");
    job.state = in.required("state", JsonDecode::raw(&fromRaw<CompanionJobState>));
    job.createdAt = in.required<Date>("createdAt");
    job.expiresAt = in.required<Date>("expiresAt");
    return job;
}

bool operator==(const CompanionJob& a, const CompanionJob& b)
{
    return a.requestID == b.requestID && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.fingerprint, b.fingerprint) && a.input == b.input && a.intakeID == b.intakeID
        && a.claim == b.claim && a.state == b.state && a.createdAt == b.createdAt && a.expiresAt == b.expiresAt;
}

}  // namespace pellora
