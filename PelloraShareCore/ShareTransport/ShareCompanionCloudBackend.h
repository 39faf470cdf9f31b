#pragma once

#include "PelloraShareCore/ShareTransport/ShareCompanionCloudChanges.h"
#include "platform/cloud/CloudAccountStatus.h"
#include "platform/cloud/CloudRecordResult.h"
#include "platform/cloud/CloudServerChangeToken.h"

#include <QCoroTask>
#include <map>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

// The raw cloud calls of one share-intake client on its zone. Knows nothing of intakes: records
// go in and out as they are, and the service's errors pass unchanged (the client maps them).
// Besides those, an answer that lacks what was asked for is invalidRecord, and a write whose record
// changed on the server meanwhile identityConflict (ShareCompanionTransportFailure). A stopped call
// ends with CancellationError.
class ShareCompanionCloudBackend {
public:
    virtual ~ShareCompanionCloudBackend() = default;

    virtual QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token stop) = 0;
    // The record name of the signed-in user's record id: the account scope.
    virtual QCoro::Task<QString> userRecordName(std::stop_token stop) = 0;
    virtual QCoro::Task<void> createZone(std::stop_token stop) = 0;
    // An entry for every id asked for: the record, or that record's error (unknownItem when absent).
    virtual QCoro::Task<std::map<CloudRecordID, CloudRecordResult>> records(std::vector<CloudRecordID> ids,
                                                                            std::stop_token stop)
        = 0;
    // One page (at most 100 changes) after `since`, from the zone's start without one. A failed record
    // fails the whole page with its error.
    virtual QCoro::Task<ShareCompanionCloudChanges> zoneChanges(std::optional<CloudServerChangeToken> since,
                                                                std::stop_token stop)
        = 0;
    // Saves the records in one atomic batch (tagged ones only over an unchanged server record,
    // untagged ones only as new) and answers them as stored, in the order given. The write is
    // handed to the service before the call first suspends, so a caller may start it under a lock.
    virtual QCoro::Task<std::vector<CloudRecord>> modifyRecords(std::vector<CloudRecord> records, std::stop_token stop)
        = 0;
};

}  // namespace pellora
