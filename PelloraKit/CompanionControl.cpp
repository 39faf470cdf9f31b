/*
 * Builds, checks, compares and converts the control record, which holds the selected Mac, its
 * pairing approval, the generation and revision numbers and the automatic and language settings. A
 * selected Mac counts as active only while the approval agrees with the selection. Decoding and
 * the stored-record check are separate steps: fromJson does not call isValidStoredRecord.
 */
#include "PelloraKit/CompanionControl.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

namespace pellora {

CompanionControl CompanionControl::make(std::optional<QUuid> selectedMacID, qint64 ownerGeneration, qint64 revision,
                                        bool automaticEnabled, std::optional<Date> automaticSince,
                                        std::optional<QString> language,
                                        std::optional<CompanionPairingApproval> pairingApproval)
{
    // Filled by position in field order, which differs from the parameter order: `automaticSince`
    // comes before `automaticEnabled` here. The device context starts absent.
    return {std::nullopt, pairingApproval, selectedMacID,      ownerGeneration,
            revision,     automaticSince,  automaticEnabled, std::move(language)};
}

std::optional<QUuid> CompanionControl::activeMacID() const
{
    // The approval must name the selected Mac and carry the current generation. With an approval
    // for generation 4 and a record at generation 5, there is no active Mac, even though the
    // selection itself is unchanged.
    if (!pairingApproval || !selectedMacID || *selectedMacID != pairingApproval->macID
        || pairingApproval->ownerGeneration != ownerGeneration)
        return std::nullopt;
    return selectedMacID;
}

bool CompanionControl::isValidStoredRecord() const
{
    // Absent optional parts pass, and present ones must meet their own limits. Zero is allowed for
    // the generations and the revision. An approval of another generation is still valid to store;
    // it only makes activeMacID return nothing.
    return (!deviceContext || deviceContext->isValid())
        && (!pairingApproval || pairingApproval->ownerGeneration >= 0) && ownerGeneration >= 0 && revision >= 0
        && (!language || CompanionText::isNonEmptyWithin(*language, maximumLanguageLength));
}

nlohmann::json CompanionControl::toJson() const
{
    nlohmann::json value{
        {"ownerGeneration", ownerGeneration}, {"revision", revision}, {"automaticEnabled", automaticEnabled}};
    if (deviceContext)
        value["deviceContext"] = deviceContext->toJson();
    if (pairingApproval)
        value["pairingApproval"] = pairingApproval->toJson();
    if (selectedMacID)
        value["selectedMacID"] = CompanionJson::uuid(*selectedMacID);
    // Written as a plain number of seconds since the reference date.
    if (automaticSince)
        value["automaticSince"] = automaticSince->secondsSinceReferenceDate;
    if (language)
        value["language"] = CompanionJson::text(*language);
    return value;
}

CompanionControl CompanionControl::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    return {reader.optionalNested<CompanionDeviceContext>("deviceContext"),
            reader.optionalNested<CompanionPairingApproval>("pairingApproval"),
            reader.optionalUuid("selectedMacID"),
            reader.int64("ownerGeneration"),
            reader.int64("revision"),
            reader.optionalDate("automaticSince"),
            reader.boolean("automaticEnabled"),
            reader.optionalString("language")};
}

// Written out by hand because the language is compared through CompanionText::equal instead of
// QString's own operator. A field added to the record has to be added here too, or records that
// differ only in it would compare equal.
bool operator==(const CompanionControl& a, const CompanionControl& b)
{
    return a.deviceContext == b.deviceContext && a.pairingApproval == b.pairingApproval
        && a.selectedMacID == b.selectedMacID && a.ownerGeneration == b.ownerGeneration && a.revision == b.revision
        && a.automaticSince == b.automaticSince && a.automaticEnabled == b.automaticEnabled
        && CompanionText::equal(a.language, b.language);
}

}  // namespace pellora
