/*
 * Builds, checks and serialises the head record of a bookmark. Most of the logic is in
 * isValidStoredRecord, which ties an intake mark to the identifiers of the head that carries it.
 * make and fromJson do not run that check, so inconsistent marks can exist in memory until it is
 * called.
 */
#include "PelloraKit/CompanionRecords/CompanionHead.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

#include <cmath>

namespace pellora {

namespace {
// Upper limits for text in an intake resolution; the check that uses them refuses empty text as
// well.
constexpr qsizetype maximumAccountScopeLength = 512;
constexpr qsizetype maximumUrlIdentityLength = 4096;
constexpr qsizetype maximumProfileLength = 64;
}  // namespace

CompanionHead CompanionHead::make(QUuid bookmarkID, QUuid currentRequestID, qint64 generation,
                                  std::optional<QUuid> lastResultID, bool cancelled)
{
    // The two empty values at the end are the reservation and the resolution.
    return {bookmarkID, currentRequestID, generation, lastResultID, cancelled, std::nullopt, std::nullopt};
}

bool CompanionHead::isValidStoredRecord() const
{
    // A head carries a reservation or a resolution or neither, but not both.
    if (generation < 0 || (intakeReservation && intakeResolution))
        return false;
    if (const auto& r = intakeReservation) {
        // The reservation must belong to the current request, so changing currentRequestID while
        // keeping an old reservation makes the record invalid. A failure contradicts the fetching
        // status; with another status it is accepted but not demanded.
        if (r->intakeID != currentRequestID || r->ownerGeneration < 0
            || !std::isfinite(r->sharedAt.secondsSinceReferenceDate)
            || !CompanionText::isLowerHexDigest(r->payloadDigest)
            || (r->status == CompanionIntakeReservation::Status::fetching && r->failure))
            return false;
    }
    if (const auto& r = intakeResolution) {
        // In a resolution the intake and the request are the same identifier, both equal to
        // currentRequestID, and the bookmark must be this head's own. Both digests must be in
        // lower-case hex.
        if (r->intakeID != currentRequestID || r->requestID != currentRequestID || r->bookmarkID != bookmarkID
            || !CompanionText::isLowerHexDigest(r->payloadDigest) || !CompanionText::isLowerHexDigest(r->fingerprint)
            || !CompanionText::isNonEmptyWithin(r->accountScope, maximumAccountScopeLength)
            || !CompanionText::isNonEmptyWithin(r->urlIdentity, maximumUrlIdentityLength) || r->policyVersion < 0
            || !CompanionText::isNonEmptyWithin(r->profile, maximumProfileLength))
            return false;
    }
    return true;
}

JsonValue CompanionHead::toJson() const
{
    return JsonObjectBuilder()
        .set("bookmarkID", bookmarkID)
        .set("currentRequestID", currentRequestID)
        .set("generation", generation)
        .set("lastResultID", lastResultID)
        .set("cancelled", cancelled)
        .set("intakeReservation", intakeReservation)
        .set("intakeResolution", intakeResolution)
        .build();
}

CompanionHead CompanionHead::fromJson(const JsonReader& in)
{
    // Absent marks are accepted, so a head written without them can be read back.
    return {in.required<QUuid>("bookmarkID"),
            in.required<QUuid>("currentRequestID"),
            in.required<qint64>("generation"),
            in.optional<QUuid>("lastResultID"),
            in.required<bool>("cancelled"),
            in.optional<CompanionIntakeReservation>("intakeReservation"),
            in.optional<CompanionIntakeResolution>("intakeResolution")};
}

}  // namespace pellora
