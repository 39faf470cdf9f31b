#include "platform/cloud/CloudDatabase.h"

#include "platform/cloud/CloudCallContext.h"

namespace pellora {

namespace {

// Scripted per-record faults of a batch fail it before it reaches the store, as the store would.
void throwRecordFaults(CloudFaultInjector& faults, const std::vector<CloudRecord>& saves,
                       const std::vector<CloudRecordID>& deletes)
{
    if (!faults.hasRecordFaults())
        return;
    std::vector<CloudRecordID> ids;
    for (const auto& record : saves)
        ids.push_back(record.recordID());
    ids.insert(ids.end(), deletes.begin(), deletes.end());
    std::vector<CloudItemError> items;
    bool failed = false;
    for (const auto& id : ids) {
        if (auto error = faults.takeRecordFault(id)) {
            items.push_back({id, *error});
            failed = true;
        } else {
            items.push_back({id, CloudError(CloudError::Code::batchRequestFailed, QStringLiteral("atomic batch failed"))});
        }
    }
    if (failed)
        throw CloudError(CloudError::Code::partialFailure, QStringLiteral("atomic batch failed"), std::nullopt,
                         std::move(items));
}

void applyRecordFaults(CloudFaultInjector& faults, std::vector<CloudRecordResult>& results)
{
    if (!faults.hasRecordFaults())
        return;
    for (auto& result : results) {
        if (auto error = faults.takeRecordFault(result.recordID))
            result.outcome = *error;
    }
}

}  // namespace

CloudDatabase::CloudDatabase(std::shared_ptr<CloudCallContext> context) : context_(std::move(context)) {}

QCoro::Task<CloudZoneID> CloudDatabase::saveZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options)
{
    auto backend = context_->backend;
    co_return co_await context_->run<CloudZoneID>(CloudOperation::saveZone, stop, options,
                                                  [backend, zone] { return backend->saveZone(zone); });
}

QCoro::Task<CloudZoneID> CloudDatabase::fetchZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options)
{
    auto backend = context_->backend;
    co_return co_await context_->run<CloudZoneID>(CloudOperation::fetchZone, stop, options,
                                                  [backend, zone] { return backend->fetchZone(zone); });
}

QCoro::Task<void> CloudDatabase::deleteZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options)
{
    auto backend = context_->backend;
    co_await context_->run<CloudNoValue>(CloudOperation::deleteZone, stop, options,
                                           [backend, zone] { return backend->deleteZone(zone, false); });
}

QCoro::Task<void> CloudDatabase::deleteZoneAsUser(CloudZoneID zone, std::stop_token stop, CloudCallOptions options)
{
    auto backend = context_->backend;
    co_await context_->run<CloudNoValue>(CloudOperation::deleteZone, stop, options,
                                           [backend, zone] { return backend->deleteZone(zone, true); });
}

QCoro::Task<void> CloudDatabase::expireChangeTokens(CloudZoneID zone, std::stop_token stop, CloudCallOptions options)
{
    auto backend = context_->backend;
    co_await context_->run<CloudNoValue>(CloudOperation::any, stop, options,
                                           [backend, zone] { return backend->expireChangeTokens(zone); });
}

QCoro::Task<std::vector<CloudRecordResult>> CloudDatabase::fetchRecords(std::vector<CloudRecordID> ids,
                                                                        std::stop_token stop, CloudCallOptions options)
{
    if (ids.empty())
        co_return {};
    auto backend = context_->backend;
    auto results = co_await context_->run<std::vector<CloudRecordResult>>(
        CloudOperation::fetchRecords, stop, options, [backend, ids] { return backend->fetchRecords(ids); });
    applyRecordFaults(context_->faults, results);
    co_return results;
}

QCoro::Task<CloudZoneChanges> CloudDatabase::fetchZoneChanges(CloudZoneID zone,
                                                              std::optional<CloudServerChangeToken> since,
                                                              int resultsLimit, std::stop_token stop,
                                                              CloudCallOptions options)
{
    auto backend = context_->backend;
    auto changes = co_await context_->run<CloudZoneChanges>(
        CloudOperation::fetchZoneChanges, stop, options,
        [backend, zone, since, resultsLimit] { return backend->fetchZoneChanges(zone, since, resultsLimit); });
    applyRecordFaults(context_->faults, changes.changedRecords);
    co_return changes;
}

QCoro::Task<CloudModifyResult> CloudDatabase::modifyRecords(std::vector<CloudRecord> saves,
                                                            std::vector<CloudRecordID> deletes, CloudSavePolicy policy,
                                                            std::stop_token stop, CloudCallOptions options)
{
    if (stop.stop_requested())
        throw CancellationError();
    throwRecordFaults(context_->faults, saves, deletes);
    auto backend = context_->backend;
    co_return co_await context_->run<CloudModifyResult>(
        CloudOperation::modifyRecords, stop, options,
        [backend, saves, deletes, policy] { return backend->modifyRecords(saves, deletes, policy); });
}

}  // namespace pellora
