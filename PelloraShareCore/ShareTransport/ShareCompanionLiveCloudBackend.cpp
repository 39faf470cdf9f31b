/*
 * Sends the share-intake zone's requests to the cloud database and checks the answers before
 * passing them on. Each call starts one request under a common deadline and awaits it; where an
 * answer could be incomplete or belong elsewhere, a static function then judges it. Those
 * functions use only their arguments, so they can be exercised without a container. An answer that
 * does not fit the request becomes invalidRecord, a write that lost to a server change becomes
 * identityConflict, and other service errors reach the caller as they came.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionLiveCloudBackend.h"

#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/ExceptionMatch.h"

#include <algorithm>

namespace pellora {

namespace {

const CloudCallOptions bounded{ShareCompanionLiveCloudBackend::callTimeout};

[[noreturn]] void failInvalidRecord()
{
    throw ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::invalidRecord);
}

}  // namespace

ShareCompanionLiveCloudBackend::ShareCompanionLiveCloudBackend(CloudContainer& container, CloudZoneID zoneID)
    : container_(&container), database_(container.privateCloudDatabase()), zoneID_(std::move(zoneID))
{}

QCoro::Task<CloudAccountStatus> ShareCompanionLiveCloudBackend::accountStatus(std::stop_token stop)
{
    auto asking = container_->accountStatus(std::move(stop), bounded);
    co_return co_await std::move(asking);
}

QCoro::Task<QString> ShareCompanionLiveCloudBackend::userRecordName(std::stop_token stop)
{
    auto asking = container_->userRecordID(std::move(stop), bounded);
    const CloudRecordID user = co_await std::move(asking);
    co_return user.recordName;
}

QCoro::Task<void> ShareCompanionLiveCloudBackend::createZone(std::stop_token stop)
{
    auto saving = database_.saveZone(zoneID_, std::move(stop), bounded);
    checkSavedZone(zoneID_, co_await std::move(saving));
}

QCoro::Task<std::map<CloudRecordID, CloudRecordResult>> ShareCompanionLiveCloudBackend::records(
    std::vector<CloudRecordID> ids, std::stop_token stop)
{
    // The ids are passed without being moved, since the check after the await needs them again.
    auto fetching = database_.fetchRecords(ids, std::move(stop), bounded);
    const std::vector<CloudRecordResult> answered = co_await std::move(fetching);
    co_return fetchedRecords(ids, answered);
}

QCoro::Task<ShareCompanionCloudChanges> ShareCompanionLiveCloudBackend::zoneChanges(
    std::optional<CloudServerChangeToken> since, std::stop_token stop)
{
    auto fetching = database_.fetchZoneChanges(zoneID_, std::move(since), pageLimit, std::move(stop), bounded);
    const CloudZoneChanges changes = co_await std::move(fetching);
    co_return changesPage(zoneID_, changes);
}

QCoro::Task<std::vector<CloudRecord>> ShareCompanionLiveCloudBackend::modifyRecords(std::vector<CloudRecord> records,
                                                                                    std::stop_token stop)
{
    // Collected before the records are moved into the request below; afterwards they could no
    // longer be read.
    std::vector<CloudRecordID> sent;
    for (const CloudRecord& record : records)
        sent.push_back(record.recordID());
    std::exception_ptr failure;
    try {
        auto writing = database_.modifyRecords(std::move(records), {}, CloudSavePolicy::ifServerRecordUnchanged,
                                               std::move(stop), bounded);
        const CloudModifyResult result = co_await std::move(writing);
        co_return savedRecords(sent, result);
    } catch (...) {
        // An invalidRecord thrown by savedRecords lands here too, so errors of the request and of
        // its answer take the same path.
        failure = modificationFailure(std::current_exception());
    }
    std::rethrow_exception(failure);
}

void ShareCompanionLiveCloudBackend::checkSavedZone(const CloudZoneID& requested, const CloudZoneID& answered)
{
    if (!(answered == requested))
        failInvalidRecord();
}

// Requires an entry per id, not a success: a result holding an error is kept for the caller to
// judge. If the service answers an id twice, the later result wins.
std::map<CloudRecordID, CloudRecordResult> ShareCompanionLiveCloudBackend::fetchedRecords(
    const std::vector<CloudRecordID>& requested, const std::vector<CloudRecordResult>& answered)
{
    std::map<CloudRecordID, CloudRecordResult> results;
    for (const CloudRecordResult& result : answered)
        results.insert_or_assign(result.recordID, result);
    for (const CloudRecordID& id : requested) {
        if (!results.contains(id))
            failInvalidRecord();
    }
    return results;
}

ShareCompanionCloudChanges ShareCompanionLiveCloudBackend::changesPage(const CloudZoneID& requested,
                                                                       const CloudZoneChanges& changes)
{
    if (!(changes.token.zoneID() == requested))
        failInvalidRecord();
    ShareCompanionCloudChanges page;
    for (const CloudRecordResult& result : changes.changedRecords) {
        // Throwing here withholds the page's token as well, so the caller cannot move past a
        // record it did not receive.
        if (const CloudError* error = result.error())
            throw *error;
        page.records.push_back(*result.record());
    }
    for (const CloudRecordID& id : changes.deletedRecordIDs)
        page.deletedKeys << id.recordName;
    // Handed on in encoded form, together with moreComing, which tells the caller whether to ask
    // for a further page.
    page.token = changes.token.encoded();
    page.moreComing = changes.moreComing;
    return page;
}

// Returns the records in the order they were sent, whatever order the service used: sent A, B and
// answered B, A gives A, B. Saved records that were not sent are left out.
std::vector<CloudRecord> ShareCompanionLiveCloudBackend::savedRecords(const std::vector<CloudRecordID>& sent,
                                                                      const CloudModifyResult& result)
{
    std::vector<CloudRecord> saved;
    for (const CloudRecordID& id : sent) {
        const auto found = std::find_if(result.savedRecords.begin(), result.savedRecords.end(),
                                        [&](const CloudRecord& record) { return record.recordID() == id; });
        if (found == result.savedRecords.end())
            failInvalidRecord();
        saved.push_back(*found);
    }
    return saved;
}

std::exception_ptr ShareCompanionLiveCloudBackend::modificationFailure(const std::exception_ptr& error)
{
    const auto* cloudError = as<CloudError>(error);
    if (!cloudError)
        return error;
    const auto& items = cloudError->partialErrors();
    // One changed record among the item errors is enough: with one network error and one
    // serverRecordChanged the result is identityConflict. An error without item errors is returned
    // as it is.
    if (std::any_of(items.begin(), items.end(), [](const CloudItemError& item) {
            return item.error.errorCase() == CloudError::Code::serverRecordChanged;
        }))
        return std::make_exception_ptr(
            ShareCompanionTransportFailure(ShareCompanionTransportFailure::Case::identityConflict));
    return error;
}

}  // namespace pellora
