#pragma once

#include "PelloraKit/StoreSync/SyncedBookmarkMergeResult.h"

#include <QList>
#include <optional>

namespace pellora::SyncedBookmarkMerge {

// Records sharing one URL identity, in input order; groups of one are left out. Groups come in
// the order of their first member.
QList<QList<SyncedBookmarkRecord>> duplicateGroups(const QList<SyncedBookmarkRecord>& records);

// The merge of one group: the earliest created record survives (the smaller id text on a tie),
// processed content comes from the first record in that order with the best status, the category
// from the strongest assignment, read state only when every copy was read. Absent for fewer than
// two records.
std::optional<SyncedBookmarkMergeResult> merge(const QList<SyncedBookmarkRecord>& group);

}  // namespace pellora::SyncedBookmarkMerge
