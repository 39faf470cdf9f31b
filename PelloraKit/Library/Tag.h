#pragma once

#include "platform/foundation/TextKey.h"
#include "platform/records/Record.h"

#include <QSet>

namespace pellora {

class Bookmark;

// A label on bookmarks, matched by the normalised forms of its name and aliases. The operations
// here write a field only when its value changes.
class Tag : public Record {
    PELLORA_RECORD(Tag)
public:
    // A new tag in no context: the name normalised, the aliases merged into an empty list.
    static std::shared_ptr<Tag> make(const QUuid& id, const QString& name, const QStringList& aliases);

    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QString, name, setName)
    PELLORA_FIELD(std::optional<QStringList>, aliases, setAliases)
    PELLORA_TO_MANY(Bookmark, bookmarks, setBookmarks)

    // Normalises the name and merges the given texts into the aliases: normalised, non-empty, not
    // the name, first occurrence kept, sorted.
    void mergeAliases(const QStringList& additions);
    // The normalised name and aliases, empty ones left out.
    QSet<TextKey> normalizedKeys() const;
};

namespace TagCollection {

// The first tag of each stored name, sorted by name.
QList<std::shared_ptr<Tag>> sortedUniqueByName(const QList<std::shared_ptr<Tag>>& tags);

// Every bookmark carrying `from` (by id) carries `to` instead, once; the other tags keep their
// places and `to` goes last where it was missing. `from` itself is left for the caller to delete.
void moveBookmarks(const Tag& from, const std::shared_ptr<Tag>& to);

}  // namespace TagCollection

}  // namespace pellora
