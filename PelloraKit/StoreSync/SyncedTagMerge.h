#pragma once

#include "PelloraKit/StoreSync/SyncedTagMergeResult.h"
#include "PelloraKit/StoreSync/SyncedTagRecord.h"

#include <QList>
#include <optional>

namespace pellora::SyncedTagMerge {

// Tags sharing a normalised name or alias, directly or through a chain of tags. Groups come in
// the order of their earliest member, which heads the group; groups of one are left out.
QList<QList<SyncedTagRecord>> duplicateGroups(const QList<SyncedTagRecord>& records);

// The tag with most bookmarks survives (the smaller id text on a tie) and takes every other text
// of the group as an alias. Absent for fewer than two records.
std::optional<SyncedTagMergeResult> merge(const QList<SyncedTagRecord>& group);

}  // namespace pellora::SyncedTagMerge
