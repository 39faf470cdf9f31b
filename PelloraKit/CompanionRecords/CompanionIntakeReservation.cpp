/*
 * Turns an intake reservation into a JSON object and back, and compares two reservations field by
 * field. The two directions are tied together by their key names, while status and failure are
 * read back as raw text through fromRaw. Decoding only builds the value and applies no rule across
 * fields.
 */
#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionIntakeReservation::toJson() const
{
    return JsonObjectBuilder()
        .set("intakeID", intakeID)
        .set("attemptID", attemptID)
        .set("ownerGeneration", ownerGeneration)
        .set("sharedAt", sharedAt)
        .set("payloadDigest", payloadDigest)
        .set("status", status)
        .set("failure", failure)
        .build();
}

CompanionIntakeReservation CompanionIntakeReservation::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("intakeID"),
            in.required<QUuid>("attemptID"),
            in.required<qint64>("ownerGeneration"),
            in.required<Date>("sharedAt"),
            in.required<QString>("payloadDigest"),
            in.required("status", JsonDecode::raw(&fromRaw<Status>)),
            in.optional("failure", JsonDecode::raw(&fromRaw<Failure>))};
}

// Two reservations without a failure agree on that field, while an absent failure never equals a
// present one.
bool operator==(const CompanionIntakeReservation& a, const CompanionIntakeReservation& b)
{
    return a.intakeID == b.intakeID && a.attemptID == b.attemptID && a.ownerGeneration == b.ownerGeneration
        && a.sharedAt == b.sharedAt && CompanionText::equal(a.payloadDigest, b.payloadDigest) && a.status == b.status
        && a.failure == b.failure;
}

}  // namespace pellora
