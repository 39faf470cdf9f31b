#pragma once

#include "platform/cloud/CloudCallOptions.h"
#include "platform/cloud/CloudModifyResult.h"
#include "platform/cloud/CloudZoneChanges.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>
#include <vector>

namespace pellora {

struct CloudCallContext;

// The private database of a container, for the signed-in account. A cheap handle; copies share
// the container's backend, faults and default deadline. Call from the container's thread.
// Every call: a stop through `stop` ends it with CancellationError; its deadline with
// CloudError(networkFailure); without an account, CloudError(notAuthenticated) (permissionFailure
// when restricted, accountTemporarilyUnavailable when temporarily unavailable).
class CloudDatabase {
public:
    explicit CloudDatabase(std::shared_ptr<CloudCallContext> context);

    // Creates the zone; saving an existing zone succeeds and changes nothing. Saving a zone the
    // user deleted brings it back empty, with every earlier token expired.
    QCoro::Task<CloudZoneID> saveZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options = {}) const;
    // zoneNotFound, or userDeletedZone after the user deleted it.
    QCoro::Task<CloudZoneID> fetchZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options = {}) const;
    // Removes the zone and its records; later calls on it get zoneNotFound until it is saved again.
    QCoro::Task<void> deleteZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options = {}) const;

    // One result per id, in order: the record, or unknownItem. An empty list sends nothing.
    QCoro::Task<std::vector<CloudRecordResult>> fetchRecords(std::vector<CloudRecordID> ids, std::stop_token stop,
                                                             CloudCallOptions options = {}) const;
    // One page of the zone's changes after `since` (from the zone's start without one): at most
    // resultsLimit changes (100 when not positive). A token of an earlier incarnation of the zone
    // gives changeTokenExpired.
    QCoro::Task<CloudZoneChanges> fetchZoneChanges(CloudZoneID zone, std::optional<CloudServerChangeToken> since,
                                                   int resultsLimit, std::stop_token stop,
                                                   CloudCallOptions options = {}) const;
    // Saves and deletes in one atomic batch. Under ifServerRecordUnchanged a record that does not
    // pass (serverRecordChanged, unknownItem for a tagged save of a deleted record) fails the whole
    // batch: partialFailure whose per-item errors give that record its code and every other
    // batchRequestFailed. Deleting a record that does not exist succeeds.
    QCoro::Task<CloudModifyResult> modifyRecords(std::vector<CloudRecord> saves, std::vector<CloudRecordID> deletes,
                                                 CloudSavePolicy policy, std::stop_token stop,
                                                 CloudCallOptions options = {}) const;

    // For tests and test tools: the zone as the user deleting it in the system settings leaves it
    // (later calls get userDeletedZone), and a forced expiry of every token of the zone.
    QCoro::Task<void> deleteZoneAsUser(CloudZoneID zone, std::stop_token stop, CloudCallOptions options = {}) const;
    QCoro::Task<void> expireChangeTokens(CloudZoneID zone, std::stop_token stop, CloudCallOptions options = {}) const;

private:
    std::shared_ptr<CloudCallContext> context_;
};

}  // namespace pellora
