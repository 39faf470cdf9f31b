#pragma once

#include "PelloraKit/StoreSync/SyncedBookmarkMergeResult.h"
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidating.h"

#include <QList>
#include <functional>

namespace pellora {

class Bookmark;
class BookmarkRepository;
class ModelContext;

// Applies the duplicate merges to the library store: tags first, then bookmarks. Each bookmark
// group keeps its survivor, which takes the merged values, the union of tags, the notes and the
// newest matching saved companion result of the group; the other members are deleted. Nothing is
// rolled back here: groups saved before a failure stay saved.
class SyncedDuplicateConsolidator final : public SyncedDuplicateConsolidating {
public:
    // Asked before a bookmark group is merged, with the group's records as grouped; false leaves
    // the group for a later pass, a throw ends the whole call.
    using PrepareCompanionMerge
        = std::function<bool(const SyncedBookmarkMergeResult& result, const QList<SyncedBookmarkRecord>& records)>;

    // `modelContext` is the one the repository works on; both must outlive the consolidator.
    // Without a hook every group is merged.
    SyncedDuplicateConsolidator(BookmarkRepository& repository, ModelContext& modelContext,
                                PrepareCompanionMerge prepareCompanionMerge = {});

    SyncedDuplicateConsolidateResult consolidate() override;
    // The number of tags deleted. Saves only when it merged or renormalised a tag.
    qint64 consolidateTags();
    // The number of bookmarks deleted.
    qint64 consolidateBookmarks();

    // Writes the merged values onto the survivor, except id, link and tags; automatic companion
    // intake is turned off.
    static void apply(const SyncedBookmarkRecord& merged, Bookmark& bookmark);

private:
    BookmarkRepository* repository_;
    ModelContext* modelContext_;
    PrepareCompanionMerge prepareCompanionMerge_;
};

}  // namespace pellora
