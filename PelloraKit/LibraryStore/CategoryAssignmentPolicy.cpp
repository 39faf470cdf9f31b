/*
 * Translates between a stored category id and an optional one: no id becomes the fallback id, and
 * the fallback id becomes no category again.
 */
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"

#include "PelloraKit/Library/BookmarkCategory.h"

namespace pellora::CategoryAssignmentPolicy {

const QUuid& fallbackCategoryID()
{
    static const QUuid id = BuiltInCategory::id(BookmarkCategory::other);
    return id;
}

std::optional<QUuid> specificCategoryID(const QUuid& id)
{
    if (id == fallbackCategoryID())
        return std::nullopt;
    return id;
}

std::optional<QString> specificCategoryName(const QString& name, const QUuid& categoryID)
{
    // The id decides, not the name, so another category that happens to share the fallback's name
    // keeps it.
    if (categoryID == fallbackCategoryID())
        return std::nullopt;
    return name;
}

QUuid resolvedCategoryID(const std::optional<QUuid>& id)
{
    return id ? *id : fallbackCategoryID();
}

}  // namespace pellora::CategoryAssignmentPolicy
