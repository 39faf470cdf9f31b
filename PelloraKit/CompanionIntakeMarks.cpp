// The two intake marks a head can carry.
#include "PelloraKit/CompanionIntakeReservation.h"
#include "PelloraKit/CompanionIntakeResolution.h"
#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

namespace pellora {

namespace {
// Indexed by the numeric value of the status, so the order must follow the enum. The words are
// also what the JSON holds: changing one makes records written earlier unreadable under the new
// spelling.
constexpr std::array<const char*, 3> statusNames{"fetching", "failed", "expired"};
constexpr std::array<const char*, 2> failureNames{"insufficientSource", "unavailableSource"};
// Same order as Origin: urlFetch has the value 1 and originNames[1] is "urlFetch". Inserting an
// origin in the enum alone would shift the words of those behind it.
constexpr std::array<const char*, 3> originNames{"safariCapture", "urlFetch", "sourceReady"};
}  // namespace

// The value must be a declared enumerator, since the index is not checked. An enumerator added
// without a name would read past the table.
QString toRaw(CompanionIntakeReservation::Status value) { return QLatin1String(statusNames[size_t(value)]); }
// Searches the table that toRaw reads from, so writing and reading cannot drift apart in spelling.
// The optional result leaves it to the caller to deal with a word that is not in the table.
template <>
std::optional<CompanionIntakeReservation::Status> fromRaw<CompanionIntakeReservation::Status>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeReservation::Status>(raw, statusNames);
}
QString toRaw(CompanionIntakeReservation::Failure value) { return QLatin1String(failureNames[size_t(value)]); }
template <>
std::optional<CompanionIntakeReservation::Failure> fromRaw<CompanionIntakeReservation::Failure>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeReservation::Failure>(raw, failureNames);
}
QString toRaw(CompanionIntakeResolution::Origin value) { return QLatin1String(originNames[size_t(value)]); }
template <>
std::optional<CompanionIntakeResolution::Origin> fromRaw<CompanionIntakeResolution::Origin>(const QString& raw)
{
    return lookUpRaw<CompanionIntakeResolution::Origin>(raw, originNames);
}

// Writes ids and texts through CompanionJson and the date as a plain number of seconds since the
// reference date, which is the form fromJson asks the reader for.
nlohmann::json CompanionIntakeReservation::toJson() const
{
    nlohmann::json value{{"intakeID", CompanionJson::uuid(intakeID)},
                         {"attemptID", CompanionJson::uuid(attemptID)},
                         {"ownerGeneration", ownerGeneration},
                         {"sharedAt", sharedAt.secondsSinceReferenceDate},
                         {"payloadDigest", CompanionJson::text(payloadDigest)},
                         {"status", CompanionJson::text(toRaw(status))}};
    // The key is left out when there is no failure, not written as null. The other six keys are
    // present in each record.
    if (failure)
        value["failure"] = CompanionJson::text(toRaw(*failure));
    return value;
}

CompanionIntakeReservation CompanionIntakeReservation::fromJson(const nlohmann::json& value,
                                                                const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // The values are matched to the members by position, so this list must keep the order of their
    // declaration. Only the failure may be missing; the others are read as required fields.
    return {reader.uuid("intakeID"),
            reader.uuid("attemptID"),
            reader.int64("ownerGeneration"),
            reader.date("sharedAt"),
            reader.string("payloadDigest"),
            reader.rawValue<Status>("status", "CompanionIntakeReservation.Status"),
            reader.optionalRawValue<Failure>("failure", "CompanionIntakeReservation.Failure")};
}

// Compares all seven fields, so a second attempt at the same intake is a different reservation
// even if only its attemptID differs. The digest goes through CompanionText::equal and not through
// QString's own operator.
bool operator==(const CompanionIntakeReservation& a, const CompanionIntakeReservation& b)
{
    return a.intakeID == b.intakeID && a.attemptID == b.attemptID && a.ownerGeneration == b.ownerGeneration
        && a.sharedAt == b.sharedAt && CompanionText::equal(a.payloadDigest, b.payloadDigest) && a.status == b.status
        && a.failure == b.failure;
}

// All ten fields are always written; unlike the reservation, this mark has no optional part.
nlohmann::json CompanionIntakeResolution::toJson() const
{
    return nlohmann::json{{"intakeID", CompanionJson::uuid(intakeID)},
                          {"requestID", CompanionJson::uuid(requestID)},
                          {"bookmarkID", CompanionJson::uuid(bookmarkID)},
                          {"accountScope", CompanionJson::text(accountScope)},
                          {"payloadDigest", CompanionJson::text(payloadDigest)},
                          {"urlIdentity", CompanionJson::text(urlIdentity)},
                          {"fingerprint", CompanionJson::text(fingerprint)},
                          {"policyVersion", policyVersion},
                          {"profile", CompanionJson::text(profile)},
                          {"origin", CompanionJson::text(toRaw(origin))}};
}

CompanionIntakeResolution CompanionIntakeResolution::fromJson(const nlohmann::json& value,
                                                              const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // Filled by position as well. Six of the members are strings, so swapping two of these lines
    // would still compile and silently exchange, say, urlIdentity and fingerprint.
    return {reader.uuid("intakeID"),
            reader.uuid("requestID"),
            reader.uuid("bookmarkID"),
            reader.string("accountScope"),
            reader.string("payloadDigest"),
            reader.string("urlIdentity"),
            reader.string("fingerprint"),
            reader.int64("policyVersion"),
            reader.string("profile"),
            reader.rawValue<Origin>("origin", "CompanionIntakeResolution.Origin")};
}

// Texts are compared with CompanionText::equal, ids, number and origin with ==. A new field has to
// be added here as well as in toJson and fromJson, or two marks that differ in it would count as
// equal.
bool operator==(const CompanionIntakeResolution& a, const CompanionIntakeResolution& b)
{
    return a.intakeID == b.intakeID && a.requestID == b.requestID && a.bookmarkID == b.bookmarkID
        && CompanionText::equal(a.accountScope, b.accountScope)
        && CompanionText::equal(a.payloadDigest, b.payloadDigest)
        && CompanionText::equal(a.urlIdentity, b.urlIdentity) && CompanionText::equal(a.fingerprint, b.fingerprint)
        && a.policyVersion == b.policyVersion && CompanionText::equal(a.profile, b.profile) && a.origin == b.origin;
}

}  // namespace pellora
