/*
 * Converts one backup category to and from JSON under a shared set of keys. The icon kind and
 * colour stay raw text, so reading accepts a value outside the known ones. `BackupCodec::validate`
 * refuses such a value afterwards.
 */
#include "PelloraKit/LibraryServices/BackupCategory.h"

#include "platform/foundation/JsonObjectBuilder.h"
#include "platform/foundation/JsonReader.h"

namespace pellora {

BackupCategory BackupCategory::fromJson(const JsonReader& in)
{
    // Filled by position, reading each row left to right: the order follows the struct, not the
    // key names.
    return {in.required<QString>("id"),         in.required<QString>("name"),
            in.optional<QString>("builtInKey"), in.required<QString>("iconKindRaw"),
            in.required<QString>("iconValue"),  in.required<QString>("colorKeyRaw"),
            in.required<qint64>("sortOrder"),   in.required<bool>("isArchived"),
            in.optional<qint64>("archivedAt"),  in.optional<QString>("replacementCategoryID"),
            in.required<qint64>("createdAt"),   in.required<qint64>("updatedAt")};
}

JsonValue BackupCategory::toJson() const
{
    return JsonObjectBuilder()
        .set("id", id)
        .set("name", name)
        .set("builtInKey", builtInKey)
        .set("iconKindRaw", iconKindRaw)
        .set("iconValue", iconValue)
        .set("colorKeyRaw", colorKeyRaw)
        .set("sortOrder", sortOrder)
        .set("isArchived", isArchived)
        .set("archivedAt", archivedAt)
        .set("replacementCategoryID", replacementCategoryID)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .build();
}

}  // namespace pellora
