/*
 * Builds, checks, compares and codes a Mac's heartbeat record, and turns its age and state into a
 * display key. Reading from JSON does not run isValidStoredRecord, so a caller that needs the
 * limits has to check them separately.
 */
#include "PelloraKit/CompanionRecords/CompanionStatus.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

#include <cmath>

namespace pellora {

namespace {
constexpr double staleAge = 300;
// Negative because a heartbeat dated ahead of `now` has a negative age: -60 still counts as fresh,
// -61 is stale.
constexpr double toleratedFutureAge = -60;
}  // namespace

CompanionStatus CompanionStatus::make(QUuid macID, Date lastResponseAt, QString stateRaw)
{
    return {std::nullopt, std::nullopt, macID, lastResponseAt, std::move(stateRaw)};
}

bool CompanionStatus::isValidStoredRecord() const
{
    // An absent name or challenge passes. The state is held to its length only, not to
    // knownStates, so an unfamiliar one stays valid and is displayed as "unknown".
    return (!displayName || CompanionText::isNonEmptyWithin(*displayName, maximumDisplayNameLength))
        && (!pairingChallenge || pairingChallenge->isWellFormed())
        && std::isfinite(lastResponseAt.secondsSinceReferenceDate)
        && Text::graphemeCount(stateRaw) <= maximumStateLength;
}

QString CompanionStatus::stateDisplayKey(Date now) const
{
    const QString prefix = QStringLiteral("companion.macState.");
    const double age = now.secondsSince(lastResponseAt);
    // Tested before the state, so an old "running" shows as stale. NaN would slip through both
    // comparisons, hence the isfinite test.
    if (!std::isfinite(age) || age >= staleAge || age < toleratedFutureAge)
        return prefix + QStringLiteral("stale");
    for (const char* state : knownStates)
        if (stateRaw == QLatin1String(state))
            return prefix + stateRaw;
    return prefix + QStringLiteral("unknown");
}

JsonValue CompanionStatus::toJson() const
{
    return JsonObjectBuilder()
        .set("displayName", displayName)
        .set("pairingChallenge", pairingChallenge)
        .set("macID", macID)
        .set("lastResponseAt", lastResponseAt)
        .set("stateRaw", stateRaw)
        .build();
}

CompanionStatus CompanionStatus::fromJson(const JsonReader& in)
{
    // The values follow the member declaration order, because this is a positional initialiser.
    return {in.optional<QString>("displayName"), in.optional<CompanionPairingChallenge>("pairingChallenge"),
            in.required<QUuid>("macID"), in.required<Date>("lastResponseAt"), in.required<QString>("stateRaw")};
}

bool operator==(const CompanionStatus& a, const CompanionStatus& b)
{
    return CompanionText::equal(a.displayName, b.displayName) && a.pairingChallenge == b.pairingChallenge
        && a.macID == b.macID && a.lastResponseAt == b.lastResponseAt && CompanionText::equal(a.stateRaw, b.stateRaw);
}

}  // namespace pellora
