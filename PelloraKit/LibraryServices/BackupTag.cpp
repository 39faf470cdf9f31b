/*
 * Converts a tag to and from a JSON object with the keys id, name and aliases, and reading asks
 * for each one as required.
 */
#include "PelloraKit/LibraryServices/BackupTag.h"

#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

namespace pellora {

BackupTag BackupTag::fromJson(const JsonReader& in)
{
    return {in.required<QString>("id"), in.required<QString>("name"), in.required<std::vector<QString>>("aliases")};
}

JsonValue BackupTag::toJson() const
{
    return JsonObjectBuilder().set("id", id).set("name", name).set("aliases", aliases).build();
}

}  // namespace pellora
