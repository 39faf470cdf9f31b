#pragma once

#include "PelloraKit/StoreSync/SyncedBookmarkRecord.h"

#include <QList>
#include <QUuid>

namespace pellora {

// The outcome of merging one group of duplicate bookmarks.
struct SyncedBookmarkMergeResult {
    QUuid survivingID{};
    QList<QUuid> discardedIDs{};    // every other member, in merge order
    SyncedBookmarkRecord merged{};  // merged.id is survivingID

    friend bool operator==(const SyncedBookmarkMergeResult&, const SyncedBookmarkMergeResult&) = default;
};

}  // namespace pellora
