/*
 * Writes a claim as a JSON object with three required members and reads it back under the same
 * keys.
 */
#include "PelloraKit/CompanionClaim.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"

#include <nlohmann/json.hpp>

namespace pellora {

nlohmann::json CompanionClaim::toJson() const
{
    return nlohmann::json{{"requestID", CompanionJson::uuid(requestID)},
                          {"attemptID", CompanionJson::uuid(attemptID)},
                          {"ownerGeneration", ownerGeneration}};
}

CompanionClaim CompanionClaim::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // The values fill the struct by position, so their order must follow the field declarations;
    // the two identifiers could be swapped without a compile error.
    return {reader.uuid("requestID"), reader.uuid("attemptID"), reader.int64("ownerGeneration")};
}

}  // namespace pellora
