// The two intake marks a head can carry.
#include "PelloraKit/CompanionRecords/CompanionIntakeReservation.h"
#include "PelloraKit/CompanionRecords/CompanionIntakeResolution.h"
#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {
// The enumerator's number is the index into this table, so the names must stand in the order
// Status declares them: fetching is 0, failed 1, expired 2.
constexpr std::array<const char*, 3> statusNames{"fetching", "failed", "expired"};
constexpr std::array<const char*, 2> failureNames{"insufficientSource", "unavailableSource"};
// A new Origin enumerator needs its name at the same position here, since toRaw reads the table
// without a range check.
constexpr std::array<const char*, 3> originNames{"safariCapture", "urlFetch", "sourceReady"};
}  // namespace

// Uses the enumerator's number as an index: Status::expired is 2, which gives "expired". The value
// must be a declared enumerator.
QString toRaw(CompanionIntakeReservation::Status value)
{
    return QLatin1String(statusNames[size_t(value)]);
}
// Looks in the same table that toRaw reads, so a changed name changes what is written and what is
// recognised together.
template <>
std::optional<CompanionIntakeReservation::Status> fromRaw<CompanionIntakeReservation::Status>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeReservation::Status>(raw, statusNames);
}
QString toRaw(CompanionIntakeReservation::Failure value)
{
    return QLatin1String(failureNames[size_t(value)]);
}
template <>
std::optional<CompanionIntakeReservation::Failure> fromRaw<CompanionIntakeReservation::Failure>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeReservation::Failure>(raw, failureNames);
}
QString toRaw(CompanionIntakeResolution::Origin value)
{
    return QLatin1String(originNames[size_t(value)]);
}
template <>
std::optional<CompanionIntakeResolution::Origin> fromRaw<CompanionIntakeResolution::Origin>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeResolution::Origin>(raw, originNames);
}

// Each key here must be spelled as in fromJson, or a written mark can't be read back.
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
    // The values fill the struct by position, so they must follow the field order in the header.
    // intakeID and attemptID are both QUuid, and swapping them would still compile.
    return {in.required<QUuid>("intakeID"),
            in.required<QUuid>("attemptID"),
            in.required<qint64>("ownerGeneration"),
            in.required<Date>("sharedAt"),
            in.required<QString>("payloadDigest"),
            in.required("status", JsonDecode::raw(&fromRaw<Status>)),
            in.optional("failure", JsonDecode::raw(&fromRaw<Failure>))};
}

bool operator==(const CompanionIntakeReservation& a, const CompanionIntakeReservation& b)
{
    // The digest goes through CompanionText::equal, not QString's own ==, so that helper decides
    // which texts count as the same.
    return a.intakeID == b.intakeID && a.attemptID == b.attemptID && a.ownerGeneration == b.ownerGeneration
        && a.sharedAt == b.sharedAt && CompanionText::equal(a.payloadDigest, b.payloadDigest) && a.status == b.status
        && a.failure == b.failure;
}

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

CompanionIntakeResolution CompanionIntakeResolution::fromJson(const JsonReader& in)
{
    // Filled by position as well: three identifiers come first, then four strings in a row. The
    // compiler can't notice two of the same type changing places, so check this list against the
    // header after any change to the fields.
    return {in.required<QUuid>("intakeID"),        in.required<QUuid>("requestID"),
            in.required<QUuid>("bookmarkID"),      in.required<QString>("accountScope"),
            in.required<QString>("payloadDigest"), in.required<QString>("urlIdentity"),
            in.required<QString>("fingerprint"),   in.required<qint64>("policyVersion"),
            in.required<QString>("profile"),       in.required("origin", JsonDecode::raw(&fromRaw<Origin>))};
}

bool operator==(const CompanionIntakeResolution& a, const CompanionIntakeResolution& b)
{
    // A field added to the struct has to be added here too, as this comparison is written by hand
    // and would otherwise ignore it.
    return a.intakeID == b.intakeID && a.requestID == b.requestID && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.accountScope, b.accountScope)
        && CompanionText::equal(a.payloadDigest, b.payloadDigest) && CompanionText::equal(a.urlIdentity, b.urlIdentity)
        && CompanionText::equal(a.fingerprint, b.fingerprint) && a.policyVersion == b.policyVersion
        && CompanionText::equal(a.profile, b.profile) && a.origin == b.origin;
}

}  // namespace pellora
