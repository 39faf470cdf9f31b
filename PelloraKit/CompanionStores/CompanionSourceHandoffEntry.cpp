/*
 * Converts a waiting article input to and from its JSON object. Both directions must use the same
 * keys, since the handoff store reads back what it wrote through them; a key changed on one side
 * alone makes existing files undecodable.
 */
#include "PelloraKit/CompanionStores/CompanionSourceHandoffEntry.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionSourceHandoffEntry::toJson() const
{
    return JsonObjectBuilder()
        .set("id", id)
        .set("input", input)
        .set("urlIdentity", urlIdentity)
        .set("bookmarkCreatedAt", bookmarkCreatedAt)
        .set("profile", profile)
        .set("automaticSince", automaticSince)
        .set("createdAt", createdAt)
        .set("expectedRequestID", expectedRequestID)
        .build();
}

CompanionSourceHandoffEntry CompanionSourceHandoffEntry::fromJson(const JsonReader& in)
{
    // Only expectedRequestID is read as optional; the other keys must be present for the entry to
    // decode.
    return {
        .id = in.required<QUuid>("id"),
        .input = in.required<CompanionInput>("input"),
        .urlIdentity = in.required<QString>("urlIdentity"),
        .bookmarkCreatedAt = in.required<Date>("bookmarkCreatedAt"),
        .profile = in.required<QString>("profile"),
        .automaticSince = in.required<Date>("automaticSince"),
        .createdAt = in.required<Date>("createdAt"),
        .expectedRequestID = in.optional<QUuid>("expectedRequestID"),
    };
}

}  // namespace pellora
