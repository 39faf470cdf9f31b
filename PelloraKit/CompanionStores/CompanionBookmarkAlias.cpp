/*
 * Converts an alias to and from JSON, using the same member names in both directions, so a name
 * changed on one side must change on the other. The two IDs and the fingerprint must be present
 * when reading, while the remaining IDs may be missing and then stay absent in the alias.
 */
#include "PelloraKit/CompanionStores/CompanionBookmarkAlias.h"

#include "platform/foundation/JsonCoding.h"

namespace pellora {

JsonValue CompanionBookmarkAlias::toJson() const
{
    return JsonObjectBuilder()
        .set("canonicalID", canonicalID)
        .set("sourceID", sourceID)
        .set("fingerprint", fingerprint)
        .set("retainedResultID", retainedResultID)
        .set("canonicalRequestIDAtMerge", canonicalRequestIDAtMerge)
        .set("redundantCancellationRequestID", redundantCancellationRequestID)
        .build();
}

CompanionBookmarkAlias CompanionBookmarkAlias::fromJson(const JsonReader& in)
{
    return {
        .canonicalID = in.required<QUuid>("canonicalID"),
        .sourceID = in.required<QUuid>("sourceID"),
        .fingerprint = in.required<QString>("fingerprint"),
        .retainedResultID = in.optional<QUuid>("retainedResultID"),
        .canonicalRequestIDAtMerge = in.optional<QUuid>("canonicalRequestIDAtMerge"),
        .redundantCancellationRequestID = in.optional<QUuid>("redundantCancellationRequestID"),
    };
}

}  // namespace pellora
