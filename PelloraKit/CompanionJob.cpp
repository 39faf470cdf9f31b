/*
 * Builds companion jobs, checks stored ones and converts them to and from JSON. A new job starts
 * queued with its input; whether input and claim may be present afterwards depends on the state,
 * and isValidStoredRecord holds those rules. Reading does not apply them, so a caller of fromJson
 * has to ask for the check itself.
 */
#include "PelloraKit/CompanionJob.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellora {

CompanionJob CompanionJob::make(QUuid requestID, CompanionInput input, Date createdAt)
{
    CompanionJob job;
    job.requestID = requestID;
    job.bookmarkID = input.bookmarkID;
    job.fingerprint = input.fingerprint;
    // Moved only after bookmarkID and fingerprint have been copied out of it; moving earlier would
    // leave those copies reading a moved-from value.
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
    const double lifeSpan = expiresAt.secondsSince(createdAt);
    // Written as a negated range so that a NaN span fails too. A span of exactly
    // maximumStoredLifetime passes, zero does not.
    if (!std::isfinite(createdAt.secondsSinceReferenceDate) || !(lifeSpan > 0 && lifeSpan <= maximumStoredLifetime))
        return false;
    // A job that came from an intake uses the intake's id as its request id.
    if (intakeID && *intakeID != requestID)
        return false;
    const bool open = state == CompanionJobState::queued || state == CompanionJobState::running
        || state == CompanionJobState::failed;
    // Input and open state go together both ways: a queued job without input is rejected, and so
    // is a completed one that still has it.
    if (open != input.has_value())
        return false;
    // Queued and failed jobs may have a claim or not; if there is one, the next test applies to it
    // in any state.
    if ((state == CompanionJobState::running || state == CompanionJobState::completed) && !claim)
        return false;
    if (claim && (claim->requestID != requestID || claim->ownerGeneration < 0))
        return false;
    // The job repeats two fields of its input, and the copies must agree.
    if (input
        && (input->bookmarkID != bookmarkID || !CompanionText::equal(input->fingerprint, fingerprint)
            || !input->hasValidFields()))
        return false;
    return true;
}

nlohmann::json CompanionJob::toJson() const
{
    nlohmann::json value{{"requestID", CompanionJson::uuid(requestID)},
                         {"bookmarkID", CompanionJson::uuid(bookmarkID)},
                         {"fingerprint", CompanionJson::text(fingerprint)},
                         {"state", CompanionJson::text(toRaw(state))},
                         {"createdAt", createdAt.secondsSinceReferenceDate},
                         {"expiresAt", expiresAt.secondsSinceReferenceDate}};
    // Absent optional parts get no key at all, and fromJson reads these three as optional.
    if (input)
        value["input"] = input->toJson();
    if (intakeID)
        value["intakeID"] = CompanionJson::uuid(*intakeID);
    if (claim)
        value["claim"] = claim->toJson();
    return value;
}

CompanionJob CompanionJob::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    CompanionJob job;
    job.requestID = reader.uuid("requestID");
    job.bookmarkID = reader.uuid("bookmarkID");
    job.fingerprint = reader.string("fingerprint");
    job.input = reader.optionalNested<CompanionInput>("input");
    job.intakeID = reader.optionalUuid("intakeID");
    job.claim = reader.optionalNested<CompanionClaim>("claim");
    job.state = reader.rawValue<CompanionJobState>("state", "CompanionJobState");
    job.createdAt = reader.date("createdAt");
    job.expiresAt = reader.date("expiresAt");
    return job;
}

bool operator==(const CompanionJob& a, const CompanionJob& b)
{
    return a.requestID == b.requestID && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.fingerprint, b.fingerprint) && a.input == b.input && a.intakeID == b.intakeID
        && a.claim == b.claim && a.state == b.state && a.createdAt == b.createdAt && a.expiresAt == b.expiresAt;
}

}  // namespace pellora
