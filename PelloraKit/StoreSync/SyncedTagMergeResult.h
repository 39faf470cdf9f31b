#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace pellora {

// The outcome of merging one group of duplicate tags.
struct SyncedTagMergeResult {
    QUuid survivingID{};
    QList<QUuid> discardedIDs{};  // every other member, in merge order
    QString normalizedName{};
    QStringList aliases{};  // normalised, without the name, sorted by scalar value

    friend bool operator==(const SyncedTagMergeResult&, const SyncedTagMergeResult&) = default;
};

}  // namespace pellora
