#pragma once

#include "platform/cloud/CloudRecordResult.h"
#include "platform/cloud/CloudServerChangeToken.h"

#include <vector>

namespace pellora {

// One page of a zone's change feed: the latest state of each record changed since the token
// (in change order), the ids of records deleted since, the token after this page and whether
// more changes wait.
struct CloudZoneChanges {
    std::vector<CloudRecordResult> changedRecords;
    std::vector<CloudRecordID> deletedRecordIDs;
    std::vector<QString> deletedRecordTypes;  // parallel to deletedRecordIDs
    CloudServerChangeToken token;
    bool moreComing = false;
};

}  // namespace pellora
