/*
 * Stores a pairing approval as a flat JSON object and restores it from the same three keys.
 */
#include "PelloraKit/CompanionPairingApproval.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

nlohmann::json CompanionPairingApproval::toJson() const
{
    return nlohmann::json{{"macID", CompanionJson::uuid(macID)},
                          {"ownerGeneration", ownerGeneration},
                          {"operationID", CompanionJson::uuid(operationID)}};
}

CompanionPairingApproval CompanionPairingApproval::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // The values fill the struct by position. macID and operationID share a type, so swapping them
    // here would still compile.
    return {reader.uuid("macID"), reader.int64("ownerGeneration"), reader.uuid("operationID")};
}

}  // namespace pellora
