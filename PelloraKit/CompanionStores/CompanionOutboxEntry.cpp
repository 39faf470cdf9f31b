/*
 * Converts a queued command to and from a JSON object with the keys id and command, both required
 * when reading.
 */
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionOutboxEntry::toJson() const
{
    return JsonObjectBuilder().set("id", id).set("command", command).build();
}

CompanionOutboxEntry CompanionOutboxEntry::fromJson(const JsonReader& in)
{
    return {in.required<QUuid>("id"), in.required<CompanionCommand>("command")};
}

}  // namespace pellora
