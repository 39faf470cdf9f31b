#pragma once

#include <QtGlobal>

namespace pellora {

// What one consolidation deleted.
struct SyncedDuplicateConsolidateResult {
    qint64 deletedBookmarkCount = 0;
    qint64 deletedTagCount = 0;

    friend bool operator==(const SyncedDuplicateConsolidateResult&, const SyncedDuplicateConsolidateResult&) = default;
};

// Merges duplicate tags and bookmarks of the library store. Main thread only; throws what the store
// or the merge hook threw.
class SyncedDuplicateConsolidating {
public:
    virtual ~SyncedDuplicateConsolidating() = default;
    virtual SyncedDuplicateConsolidateResult consolidate() = 0;
};

}  // namespace pellora
