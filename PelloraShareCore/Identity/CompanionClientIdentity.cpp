/*
 * Converts a device identity to and from JSON, checks its name and compares two identities.
 * Decoding does not apply isValid, so the caller has to, as
 * CompanionClientIdentityStore::loadOrCreate does.
 */
#include "PelloraShareCore/Identity/CompanionClientIdentity.h"

#include "PelloraShareCore/Identity/CompanionText.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

JsonValue CompanionClientIdentity::toJson() const
{
    return JsonObjectBuilder().set("id", id).set("displayName", displayName).build();
}

CompanionClientIdentity CompanionClientIdentity::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("id"), in.required<QString>("displayName")};
}

bool CompanionClientIdentity::isValid() const
{
    return CompanionText::isFilledWithin(displayName, maximumDisplayNameLength);
}

QString CompanionClientIdentity::shortID() const
{
    // Two devices can share these six characters, so the text cannot stand in for id as a key.
    return Uuid::text(id).left(6);
}

bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b)
{
    return a.id == b.id && CompanionText::equal(a.displayName, b.displayName);
}

}  // namespace pellora
