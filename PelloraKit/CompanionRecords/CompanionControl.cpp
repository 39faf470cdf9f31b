/*
 * Builds, checks, compares and serialises the control record. The record may hold a selected Mac
 * and an approval that do not match; activeMacID decides at the time of asking whether the
 * selection counts. Neither make nor fromJson validates, so isValidStoredRecord has to be called
 * separately.
 */
#include "PelloraKit/CompanionRecords/CompanionControl.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

CompanionControl CompanionControl::make(std::optional<QUuid> selectedMacID, qint64 ownerGeneration, qint64 revision,
                                        bool automaticEnabled, std::optional<Date> automaticSince,
                                        std::optional<QString> language,
                                        std::optional<CompanionPairingApproval> pairingApproval)
{
    // This follows the order of the fields, not of the parameters. ownerGeneration and revision
    // are neighbours of the same type, so a swap would go unnoticed by the compiler.
    return {std::nullopt, pairingApproval, selectedMacID,    ownerGeneration,
            revision,     automaticSince,  automaticEnabled, std::move(language)};
}

std::optional<QUuid> CompanionControl::activeMacID() const
{
    // Raising the owner generation is enough to withdraw an approval: one given for generation 3
    // stops counting when the record moves to 4, although it stays stored.
    if (!pairingApproval || !selectedMacID || *selectedMacID != pairingApproval->macID
        || pairingApproval->ownerGeneration != ownerGeneration)
        return std::nullopt;
    return selectedMacID;
}

bool CompanionControl::isValidStoredRecord() const
{
    // Absent optional parts pass. The approval's generation has to be non-negative but need not
    // equal ownerGeneration, so a record with an outdated approval stays valid while activeMacID
    // returns nothing.
    return (!deviceContext || deviceContext->isValid()) && (!pairingApproval || pairingApproval->ownerGeneration >= 0)
        && ownerGeneration >= 0 && revision >= 0
        && (!language || CompanionText::isNonEmptyWithin(*language, maximumLanguageLength));
}

JsonValue CompanionControl::toJson() const
{
    return JsonObjectBuilder()
        .set("deviceContext", deviceContext)
        .set("pairingApproval", pairingApproval)
        .set("selectedMacID", selectedMacID)
        .set("ownerGeneration", ownerGeneration)
        .set("revision", revision)
        .set("automaticSince", automaticSince)
        .set("automaticEnabled", automaticEnabled)
        .set("language", language)
        .build();
}

CompanionControl CompanionControl::fromJson(const JsonReader& in)
{
    // Both counters and automaticEnabled are required, so the defaults in the struct do not stand
    // in for missing keys.
    return {in.optional<CompanionDeviceContext>("deviceContext"),
            in.optional<CompanionPairingApproval>("pairingApproval"),
            in.optional<QUuid>("selectedMacID"),
            in.required<qint64>("ownerGeneration"),
            in.required<qint64>("revision"),
            in.optional<Date>("automaticSince"),
            in.required<bool>("automaticEnabled"),
            in.optional<QString>("language")};
}

// Spelled out field by field because language goes through CompanionText::equal. A new field has
// to be added here too, or records differing only in it compare equal.
bool operator==(const CompanionControl& a, const CompanionControl& b)
{
    return a.deviceContext == b.deviceContext && a.pairingApproval == b.pairingApproval
        && a.selectedMacID == b.selectedMacID && a.ownerGeneration == b.ownerGeneration && a.revision == b.revision
        && a.automaticSince == b.automaticSince && a.automaticEnabled == b.automaticEnabled
        && CompanionText::equal(a.language, b.language);
}

}  // namespace pellora
