#pragma once

#include "platform/cloud/CloudRecord.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

namespace pellora {

// One page of the share-intake zone's changes as the backend answers it: the changed records and
// the names of deleted ones in arrival order, the archived token after the page (always present
// from the live backend) and whether more changes wait.
struct ShareCompanionCloudChanges {
    std::vector<CloudRecord> records;
    QStringList deletedKeys;
    std::optional<QByteArray> token;
    bool moreComing = false;
};

}  // namespace pellora
