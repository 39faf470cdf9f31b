#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace pellora {

class Tag;

// A value snapshot of one tag for finding and merging duplicates.
struct SyncedTagRecord {
    QUuid id{};
    QString name{};         // as stored
    QStringList aliases{};  // as stored
    qint64 bookmarkCount = 0;

    // The tag's values; no aliases or no bookmarks read as empty.
    static SyncedTagRecord from(const Tag& tag);

    // The name and each alias through TagName::normalize, empty ones left out.
    QSet<QString> normalizedKeys() const;

    friend bool operator==(const SyncedTagRecord&, const SyncedTagRecord&) = default;
};

}  // namespace pellora
