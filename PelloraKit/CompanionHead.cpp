/*
 * Converts a bookmark's head record to JSON and back and checks that its parts agree with each
 * other. The head ties a bookmark to its current request and, once there is one, to its last
 * result. Its two optional intake parts describe that same current request, so the validity check
 * compares their identifiers with the head's own. fromJson does not run that check.
 */
#include "PelloraKit/CompanionHead.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellora {

namespace {
constexpr qsizetype maximumAccountScopeLength = 512;
constexpr qsizetype maximumUrlIdentityLength = 4096;
constexpr qsizetype maximumProfileLength = 64;
}  // namespace

CompanionHead CompanionHead::make(QUuid bookmarkID, QUuid currentRequestID, qint64 generation,
                                  std::optional<QUuid> lastResultID, bool cancelled)
{
    // The last two fields are the intake reservation and resolution, so a head made here has
    // neither.
    return {bookmarkID, currentRequestID, generation, lastResultID, cancelled, std::nullopt, std::nullopt};
}

bool CompanionHead::isValidStoredRecord() const
{
    // The two intake parts exclude each other: a head may have one or neither, but not both.
    if (generation < 0 || (intakeReservation && intakeResolution))
        return false;
    if (const auto& r = intakeReservation) {
        // A reservation has to be for the current request, so replacing `currentRequestID` while
        // keeping the old reservation makes the head invalid. The shared time must be finite,
        // which rules out NaN and infinity. A reservation that is still fetching cannot carry a
        // failure.
        if (r->intakeID != currentRequestID || r->ownerGeneration < 0
            || !std::isfinite(r->sharedAt.secondsSinceReferenceDate) || !CompanionText::isLowerHexDigest(r->payloadDigest)
            || (r->status == CompanionIntakeReservation::Status::fetching && r->failure))
            return false;
    }
    if (const auto& r = intakeResolution) {
        // Intake and request identifiers must both equal the head's current request, so they also
        // equal each other, and the bookmark must match as well. Both digests must be lower-case
        // hex, and the texts must be filled and within the limits above. A policy version of 0
        // passes.
        if (r->intakeID != currentRequestID || r->requestID != currentRequestID || r->bookmarkID != bookmarkID
            || !CompanionText::isLowerHexDigest(r->payloadDigest) || !CompanionText::isLowerHexDigest(r->fingerprint)
            || !CompanionText::isNonEmptyWithin(r->accountScope, maximumAccountScopeLength)
            || !CompanionText::isNonEmptyWithin(r->urlIdentity, maximumUrlIdentityLength) || r->policyVersion < 0
            || !CompanionText::isNonEmptyWithin(r->profile, maximumProfileLength))
            return false;
    }
    return true;
}

nlohmann::json CompanionHead::toJson() const
{
    nlohmann::json value{{"bookmarkID", CompanionJson::uuid(bookmarkID)},
                         {"currentRequestID", CompanionJson::uuid(currentRequestID)},
                         {"generation", generation},
                         {"cancelled", cancelled}};
    // Absent optionals are omitted, not written as null; fromJson reads these three members as
    // optional.
    if (lastResultID)
        value["lastResultID"] = CompanionJson::uuid(*lastResultID);
    if (intakeReservation)
        value["intakeReservation"] = intakeReservation->toJson();
    if (intakeResolution)
        value["intakeResolution"] = intakeResolution->toJson();
    return value;
}

CompanionHead CompanionHead::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.uuid("bookmarkID"),
            reader.uuid("currentRequestID"),
            reader.int64("generation"),
            reader.optionalUuid("lastResultID"),
            reader.boolean("cancelled"),
            reader.optionalNested<CompanionIntakeReservation>("intakeReservation"),
            reader.optionalNested<CompanionIntakeResolution>("intakeResolution")};
}

}  // namespace pellora
