/*
 * Reads and writes one bookmark of a backup as a JSON object. Both directions use the same keys,
 * so a key changed on one side must change on the other. Rules on the values are left to
 * `BackupCodec::validate`.
 */
#include "PelloraKit/LibraryServices/BackupBookmark.h"

#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

namespace pellora {

BackupBookmark BackupBookmark::fromJson(const JsonReader& in)
{
    // The braces fill the members by position, so this order must match the declaration; two
    // swapped optional texts would still compile.
    return {in.required<QString>("id"),
            in.required<QString>("urlString"),
            in.required<QString>("title"),
            in.optional<QString>("sourceText"),
            in.optional<QString>("tldr"),
            in.optional<QString>("categoryID"),
            in.optional<QString>("faviconURL"),
            in.optional<QString>("imageURL"),
            in.required<bool>("isRead"),
            in.optional<qint64>("readAt"),
            in.required<qint64>("createdAt"),
            in.required<qint64>("updatedAt"),
            in.required<std::vector<QString>>("tagIDs"),
            in.optional<QString>("categoryAssignmentSource")};
}

JsonValue BackupBookmark::toJson() const
{
    // The order of these calls does not reach the file, since `BackupCodec::encode` writes sorted
    // keys.
    return JsonObjectBuilder()
        .set("id", id)
        .set("urlString", urlString)
        .set("title", title)
        .set("sourceText", sourceText)
        .set("tldr", tldr)
        .set("categoryID", categoryID)
        .set("faviconURL", faviconURL)
        .set("imageURL", imageURL)
        .set("isRead", isRead)
        .set("readAt", readAt)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("tagIDs", tagIDs)
        .set("categoryAssignmentSource", categoryAssignmentSource)
        .build();
}

}  // namespace pellora
