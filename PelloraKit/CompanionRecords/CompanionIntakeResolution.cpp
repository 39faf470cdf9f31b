/*
 * Writes an intake resolution as a JSON object, reads it back and compares two of them. Every key
 * is required on reading, so a mark either decodes with all its fields or not at all. The origin
 * travels as raw text and is mapped back through fromRaw.
 */
#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionIntakeResolution::toJson() const
{
    return JsonObjectBuilder()
        .set("intakeID", intakeID)
        .set("requestID", requestID)
        .set("bookmarkID", bookmarkID)
        .set("accountScope", accountScope)
        .set("payloadDigest", payloadDigest)
        .set("urlIdentity", urlIdentity)
        .set("fingerprint", fingerprint)
        .set("policyVersion", policyVersion)
        .set("profile", profile)
        .set("origin", origin)
        .build();
}

// The braced list is matched to the fields by position, not by key, so moving a field in the
// header means moving its line here.
CompanionIntakeResolution CompanionIntakeResolution::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("intakeID"),        in.required<QUuid>("requestID"),
            in.required<QUuid>("bookmarkID"),      in.required<QString>("accountScope"),
            in.required<QString>("payloadDigest"), in.required<QString>("urlIdentity"),
            in.required<QString>("fingerprint"),   in.required<qint64>("policyVersion"),
            in.required<QString>("profile"),       in.required("origin", JsonDecode::raw(&fromRaw<Origin>))};
}

// The text fields use CompanionText::equal, and identifiers, policy version and origin use plain
// ==.
bool operator==(const CompanionIntakeResolution& a, const CompanionIntakeResolution& b)
{
    return a.intakeID == b.intakeID && a.requestID == b.requestID && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.accountScope, b.accountScope)
        && CompanionText::equal(a.payloadDigest, b.payloadDigest) && CompanionText::equal(a.urlIdentity, b.urlIdentity)
        && CompanionText::equal(a.fingerprint, b.fingerprint) && a.policyVersion == b.policyVersion
        && CompanionText::equal(a.profile, b.profile) && a.origin == b.origin;
}

}  // namespace pellora
