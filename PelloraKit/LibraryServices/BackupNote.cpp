/*
 * Converts one backup note to and from JSON, with the same keys both ways. `bookmarkID` is read as
 * plain text. Whether it names a bookmark of the same backup is settled later, in
 * `BackupCodec::validate`.
 */
#include "PelloraKit/LibraryServices/BackupNote.h"

#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

namespace pellora {

BackupNote BackupNote::fromJson(const JsonReader& in)
{
    // Initialised by position, so the two context texts come last, as they are declared.
    return {in.required<QString>("id"),
            in.required<QString>("bookmarkID"),
            in.required<QString>("quoteText"),
            in.optional<QString>("commentText"),
            in.required<QString>("sourceURLString"),
            in.required<qint64>("createdAt"),
            in.required<qint64>("updatedAt"),
            in.optional<QString>("quotePrefix"),
            in.optional<QString>("quoteSuffix")};
}

JsonValue BackupNote::toJson() const
{
    return JsonObjectBuilder()
        .set("id", id)
        .set("bookmarkID", bookmarkID)
        .set("quoteText", quoteText)
        .set("commentText", commentText)
        .set("sourceURLString", sourceURLString)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("quotePrefix", quotePrefix)
        .set("quoteSuffix", quoteSuffix)
        .build();
}

}  // namespace pellora
