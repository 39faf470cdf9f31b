/*
 * Decides whether an item may be taken in automatically, and stores and compares the settings
 * behind that decision. Most fields are optional, and allowsAutomaticIntake treats a missing one
 * that it needs as a refusal.
 */
#include "PelloraShareCore/Identity/ShareCompanionSettings.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Text.h"

namespace pellora {

// Every condition must hold, and they run left to right, so each optional is tested before it is
// dereferenced. An unset pairingApproved counts as not approved, and an empty scope is refused
// even if the stored scope is empty too. The start is inclusive: with automaticSince at 1000
// seconds, a date of 1000 passes and 999.5 does not.
bool ShareCompanionSettings::allowsAutomaticIntake(const QString& scope, Date date) const
{
    return accountScope && Text::canonicallyEqual(*accountScope, scope) && !scope.isEmpty()
        && pairingApproved.value_or(false) && automaticEnabled && selectedMacID && selectedMacSupportsIntake
        && automaticSince && controlRevision && *controlRevision >= 0
        && date.secondsSinceReferenceDate >= automaticSince->secondsSinceReferenceDate;
}

JsonValue ShareCompanionSettings::toJson() const
{
    return JsonObjectBuilder()
        .set("deviceContext", deviceContext)
        .set("ownerGeneration", ownerGeneration)
        .set("accountScope", accountScope)
        .set("automaticEnabled", automaticEnabled)
        .set("automaticSince", automaticSince)
        .set("controlRevision", controlRevision)
        .set("selectedMacID", selectedMacID)
        .set("pairingApproved", pairingApproved)
        .set("selectedMacSupportsIntake", selectedMacSupportsIntake)
        .build();
}

ShareCompanionSettings ShareCompanionSettings::fromJson(const JsonReader& in)
{
    ShareCompanionSettings settings;
    settings.deviceContext = in.optional<CompanionDeviceContext>("deviceContext");
    settings.ownerGeneration = in.optional<qint64>("ownerGeneration");
    settings.accountScope = in.optional<QString>("accountScope");
    // Only this flag and selectedMacSupportsIntake must be present; decoding without either one
    // fails, while the other keys may be left out.
    settings.automaticEnabled = in.required<bool>("automaticEnabled");
    settings.automaticSince = in.optional<Date>("automaticSince");
    settings.controlRevision = in.optional<qint64>("controlRevision");
    settings.selectedMacID = in.optional<QUuid>("selectedMacID");
    settings.pairingApproved = in.optional<bool>("pairingApproved");
    settings.selectedMacSupportsIntake = in.required<bool>("selectedMacSupportsIntake");
    return settings;
}

bool operator==(const ShareCompanionSettings& a, const ShareCompanionSettings& b)
{
    // Both scopes must be absent, or both present and canonically equal; testing presence first
    // keeps the dereference valid. For pairingApproved, absent and false are unequal here although
    // both block automatic intake.
    const bool sameScope = a.accountScope.has_value() == b.accountScope.has_value()
        && (!a.accountScope || Text::canonicallyEqual(*a.accountScope, *b.accountScope));
    return a.deviceContext == b.deviceContext && a.ownerGeneration == b.ownerGeneration && sameScope
        && a.automaticEnabled == b.automaticEnabled && a.automaticSince == b.automaticSince
        && a.controlRevision == b.controlRevision && a.selectedMacID == b.selectedMacID
        && a.pairingApproved == b.pairingApproved && a.selectedMacSupportsIntake == b.selectedMacSupportsIntake;
}

}  // namespace pellora
