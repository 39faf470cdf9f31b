/*
 * Builds, checks, serializes and compares the status record of one Mac, and turns its raw state
 * into a display key. Reading from JSON fills the fields without applying the length, finiteness
 * and challenge rules; those run only when isValidStoredRecord is called. The state stays raw text
 * throughout, so one that is not in knownStates can still be stored and compared, and falls back
 * only when a display key is asked for.
 */
#include "PelloraKit/CompanionStatus.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pellora {

namespace {
// Seconds. An age of exactly 300 is already stale, 299 is not.
constexpr double staleAge = 300;
// A response time up to 60 seconds ahead of now is accepted, so slightly differing clocks do not
// make a record stale: -60 passes, -61 does not.
constexpr double toleratedFutureAge = -60;
}  // namespace

CompanionStatus CompanionStatus::make(QUuid macID, Date lastResponseAt, QString stateRaw)
{
    return {std::nullopt, std::nullopt, macID, lastResponseAt, std::move(stateRaw)};
}

bool CompanionStatus::isValidStoredRecord() const
{
    return (!displayName || CompanionText::isNonEmptyWithin(*displayName, maximumDisplayNameLength))
        && (!pairingChallenge || pairingChallenge->isWellFormed())
        && std::isfinite(lastResponseAt.secondsSinceReferenceDate)
        && CompanionText::characterCount(stateRaw) <= maximumStateLength;
}

QString CompanionStatus::stateDisplayKey(Date now) const
{
    const QString prefix = QStringLiteral("companion.macState.");
    const double age = now.secondsSince(lastResponseAt);
    // Tested before the state, so an outdated record never shows its last state. A NaN age would
    // slip through both comparisons, hence isfinite.
    if (!std::isfinite(age) || age >= staleAge || age < toleratedFutureAge)
        return prefix + QStringLiteral("stale");
    for (const char* state : knownStates)
        if (stateRaw == QLatin1String(state))
            return prefix + stateRaw;
    return prefix + QStringLiteral("unknown");
}

nlohmann::json CompanionStatus::toJson() const
{
    nlohmann::json value{{"macID", CompanionJson::uuid(macID)},
                         {"lastResponseAt", lastResponseAt.secondsSinceReferenceDate},
                         {"stateRaw", CompanionJson::text(stateRaw)}};
    if (displayName)
        value["displayName"] = CompanionJson::text(*displayName);
    if (pairingChallenge)
        value["pairingChallenge"] = pairingChallenge->toJson();
    return value;
}

CompanionStatus CompanionStatus::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.optionalString("displayName"), reader.optionalNested<CompanionPairingChallenge>("pairingChallenge"),
            reader.uuid("macID"), reader.date("lastResponseAt"), reader.string("stateRaw")};
}

bool operator==(const CompanionStatus& a, const CompanionStatus& b)
{
    return CompanionText::equal(a.displayName, b.displayName) && a.pairingChallenge == b.pairingChallenge
        && a.macID == b.macID && a.lastResponseAt == b.lastResponseAt && CompanionText::equal(a.stateRaw, b.stateRaw);
}

}  // namespace pellora
