/*
 * Copies a tag's values into a plain record and derives from it the normalised keys by which
 * duplicates are found.
 */
#include "PelloraKit/StoreSync/SyncedTagRecord.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"

namespace pellora {

SyncedTagRecord SyncedTagRecord::from(const Tag& tag)
{
    const auto bookmarks = tag.bookmarks();
    return {.id = tag.id(),
            .name = tag.name(),
            .aliases = tag.aliases().value_or(QStringList()),
            .bookmarkCount = bookmarks ? qint64(bookmarks->size()) : 0};
}

QSet<QString> SyncedTagRecord::normalizedKeys() const
{
    // A set, so a name and an alias that normalise alike count as one key.
    QSet<QString> keys;
    for (const QString& text : QStringList{name} + aliases)
        if (const QString key = TagName::normalize(text); !key.isEmpty())
            keys.insert(key);
    return keys;
}

}  // namespace pellora
