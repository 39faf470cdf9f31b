/*
 * Converts a device identity to and from a JSON object with the members "id" and "displayName",
 * and compares two identities.
 */
#include "PelloraShareCore/CompanionClientIdentity.h"

#include "PelloraShareCore/CompanionJson.h"
#include "PelloraShareCore/CompanionJsonReader.h"
#include "PelloraShareCore/CompanionText.h"

#include <nlohmann/json.hpp>

namespace pellora {

nlohmann::json CompanionClientIdentity::toJson() const
{
    return nlohmann::json{{"id", CompanionJson::uuid(id)}, {"displayName", CompanionJson::text(displayName)}};
}

CompanionClientIdentity CompanionClientIdentity::fromJson(const nlohmann::json& value, const QStringList& codingPath)
{
    const CompanionJsonReader reader(value, codingPath);
    // The braces evaluate left to right, so a bad "id" is reported before a bad "displayName".
    return {reader.uuid("id"), reader.string("displayName")};
}

bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b)
{
    return a.id == b.id && CompanionText::equal(a.displayName, b.displayName);
}

}  // namespace pellora
