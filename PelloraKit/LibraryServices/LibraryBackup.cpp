/*
 * Converts a whole backup to and from JSON under the same seven keys, so a key renamed on one side
 * must be renamed on the other.
 */
#include "PelloraKit/LibraryServices/LibraryBackup.h"

#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

namespace pellora {

LibraryBackup LibraryBackup::fromJson(const JsonReader& in)
{
    // The braces fill the struct by position, so these reads must stay in the order of its
    // members.
    return {in.required<QString>("format"),
            in.required<qint64>("version"),
            in.required<qint64>("createdAt"),
            in.required<std::vector<BackupBookmark>>("bookmarks"),
            in.required<std::vector<BackupCategory>>("categories"),
            in.required<std::vector<BackupTag>>("tags"),
            in.optional<std::vector<BackupNote>>("notes")};
}

JsonValue LibraryBackup::toJson() const
{
    return JsonObjectBuilder()
        .set("format", format)
        .set("version", version)
        .set("createdAt", createdAt)
        .set("bookmarks", bookmarks)
        .set("categories", categories)
        .set("tags", tags)
        .set("notes", notes)
        .build();
}

}  // namespace pellora
