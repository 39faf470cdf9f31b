#pragma once

#include "platform/cloud/CloudRecord.h"

#include <vector>

namespace pellora {

// What one (atomic) modify wrote: the saved records as stored, with their new change tags, in the
// order given, and the ids that were deleted.
struct CloudModifyResult {
    std::vector<CloudRecord> savedRecords;
    std::vector<CloudRecordID> deletedRecordIDs;
};

// ifServerRecordUnchanged: a tagged record is saved only while the stored tag equals it, an
// untagged one only when no record of its id exists. allKeys: overwrite whatever is stored (raw
// writes of test tools).
enum class CloudSavePolicy { ifServerRecordUnchanged = 0, allKeys = 2 };

}  // namespace pellora
