/*
 * Wraps each database call as a function that starts one backend request, then hands it to the
 * shared context's run together with the operation, stop token and options, and awaits the answer.
 * The wrappers capture the backend and copies of the arguments, so the request does not depend on
 * this handle. Record faults are handled here rather than in run: modifyRecords takes them before
 * the request and throws, while the two record fetches take them from the answer and change single
 * results. They are taken from the context's fault injector, so copies of the handle use up the
 * same scripts.
 */
#include "platform/cloud/CloudDatabase.h"

#include "platform/cloud/CloudCallContext.h"
#include "platform/foundation/Cancellation.h"

namespace pellora {

namespace {

// Scripted per-record faults of a batch fail it before it reaches the store, as the store would.
void throwRecordFaults(CloudFaultInjector& faults, const std::vector<CloudRecord>& saves,
                       const std::vector<CloudRecordID>& deletes)
{
    // Taking a fault consumes it, so this check only looks. It also spares the copying of ids when
    // nothing is scripted.
    if (!faults.hasRecordFaults())
        return;
    // Saves come first, then deletes, and the per-item errors below keep that order.
    std::vector<CloudRecordID> ids;
    for (const auto& record : saves)
        ids.push_back(record.recordID());
    ids.insert(ids.end(), deletes.begin(), deletes.end());
    std::vector<CloudItemError> items;
    bool failed = false;
    // The loop goes on after the first fault so that every id gets an item. With saves A and B,
    // delete C and a fault on B, the items are A batchRequestFailed, B its scripted error, C
    // batchRequestFailed.
    for (const auto& id : ids) {
        if (auto error = faults.takeRecordFault(id)) {
            items.push_back({id, *error});
            failed = true;
        } else {
            items.push_back(
                {id, CloudError(CloudError::Code::batchRequestFailed, QStringLiteral("atomic batch failed"))});
        }
    }
    // Faults may be scripted only for records outside this batch. Then the items collected above
    // are dropped and the batch goes on to the store.
    if (failed)
        throw CloudError(CloudError::Code::partialFailure, QStringLiteral("atomic batch failed"), std::nullopt,
                         std::move(items));
}

// Replaces the outcome of a faulted record after the store has answered. The other results and the
// order stay as they are, and a fault for a record not among the results stays queued for a later
// call.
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

// The context must not be null, since the methods dereference it without a check.
CloudDatabase::CloudDatabase(std::shared_ptr<CloudCallContext> context) : context_(std::move(context)) {}

// Each call names its backend request and its task before awaiting it (RunBlocking.h says why).
template <typename T>
using Start = std::function<QFuture<CloudBackendResult<T>>(const CloudBackendCall&)>;

QCoro::Task<CloudZoneID> CloudDatabase::saveZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options) const
{
    // The request is only described here; run decides when to call it and supplies the call
    // argument.
    Start<CloudZoneID> start
        = [backend = context_->backend, zone](const CloudBackendCall& call) { return backend->saveZone(zone, call); };
    auto call = context_->run<CloudZoneID>(CloudOperation::saveZone, stop, options, std::move(start));
    co_return co_await std::move(call);
}

QCoro::Task<CloudZoneID> CloudDatabase::fetchZone(CloudZoneID zone, std::stop_token stop,
                                                  CloudCallOptions options) const
{
    Start<CloudZoneID> start
        = [backend = context_->backend, zone](const CloudBackendCall& call) { return backend->fetchZone(zone, call); };
    auto call = context_->run<CloudZoneID>(CloudOperation::fetchZone, stop, options, std::move(start));
    co_return co_await std::move(call);
}

QCoro::Task<void> CloudDatabase::deleteZone(CloudZoneID zone, std::stop_token stop, CloudCallOptions options) const
{
    // CloudNoValue stands in for void, which gives the backend result a value type; the awaited
    // value is dropped.
    Start<CloudNoValue> start = [backend = context_->backend, zone](const CloudBackendCall& call) {
        return backend->deleteZone(zone, false, call);
    };
    auto call = context_->run<CloudNoValue>(CloudOperation::deleteZone, stop, options, std::move(start));
    co_await std::move(call);
}

QCoro::Task<void> CloudDatabase::deleteZoneAsUser(CloudZoneID zone, std::stop_token stop,
                                                  CloudCallOptions options) const
{
    Start<CloudNoValue> start = [backend = context_->backend, zone](const CloudBackendCall& call) {
        // The true flag is what sets this apart from deleteZone, which passes false.
        return backend->deleteZone(zone, true, call);
    };
    // Shares its operation with deleteZone, so a script for deleteZone does not tell the two
    // apart.
    auto call = context_->run<CloudNoValue>(CloudOperation::deleteZone, stop, options, std::move(start));
    co_await std::move(call);
}

QCoro::Task<void> CloudDatabase::expireChangeTokens(CloudZoneID zone, std::stop_token stop,
                                                    CloudCallOptions options) const
{
    Start<CloudNoValue> start = [backend = context_->backend, zone](const CloudBackendCall& call) {
        return backend->expireChangeTokens(zone, call);
    };
    // There is no operation of its own for this call. In the injector's matching, any as the
    // actual operation meets only scripts made for any, not those for a named operation.
    auto call = context_->run<CloudNoValue>(CloudOperation::any, stop, options, std::move(start));
    co_await std::move(call);
}

QCoro::Task<std::vector<CloudRecordResult>> CloudDatabase::fetchRecords(std::vector<CloudRecordID> ids,
                                                                        std::stop_token stop,
                                                                        CloudCallOptions options) const
{
    // Returns before run, so an empty list uses up no scripted fault.
    if (ids.empty())
        co_return std::vector<CloudRecordResult>();
    Start<std::vector<CloudRecordResult>> start
        = [backend = context_->backend, ids](const CloudBackendCall& call) { return backend->fetchRecords(ids, call); };
    // This handle may be a temporary that is gone when the call resumes.
    auto context = context_;
    auto call
        = context->run<std::vector<CloudRecordResult>>(CloudOperation::fetchRecords, stop, options, std::move(start));
    // If the call throws, the next line is not reached and the record faults remain for a later
    // fetch.
    auto results = co_await std::move(call);
    applyRecordFaults(context->faults, results);
    co_return results;
}

QCoro::Task<CloudZoneChanges> CloudDatabase::fetchZoneChanges(CloudZoneID zone,
                                                              std::optional<CloudServerChangeToken> since,
                                                              int resultsLimit, std::stop_token stop,
                                                              CloudCallOptions options) const
{
    Start<CloudZoneChanges> start
        = [backend = context_->backend, zone, since, resultsLimit](const CloudBackendCall& call) {
              return backend->fetchZoneChanges(zone, since, resultsLimit, call);
          };
    // Keeps the context alive across the await, as in fetchRecords, because its faults are needed
    // afterwards.
    auto context = context_;
    auto call = context->run<CloudZoneChanges>(CloudOperation::fetchZoneChanges, stop, options, std::move(start));
    auto changes = co_await std::move(call);
    // A fault for a record that is not on this page waits until a page contains it.
    applyRecordFaults(context->faults, changes.changedRecords);
    co_return changes;
}

QCoro::Task<CloudModifyResult> CloudDatabase::modifyRecords(std::vector<CloudRecord> saves,
                                                            std::vector<CloudRecordID> deletes, CloudSavePolicy policy,
                                                            std::stop_token stop, CloudCallOptions options) const
{
    // Has to come before the record faults are taken: a call that is already stopped would
    // otherwise use them up.
    checkCancellation(stop);
    // Throws before run is reached, so a batch failed here leaves scripted call faults and hooks
    // for the next call.
    throwRecordFaults(context_->faults, saves, deletes);
    Start<CloudModifyResult> start
        = [backend = context_->backend, saves, deletes, policy](const CloudBackendCall& call) {
              return backend->modifyRecords(saves, deletes, policy, call);
          };
    auto call = context_->run<CloudModifyResult>(CloudOperation::modifyRecords, stop, options, std::move(start));
    co_return co_await std::move(call);
}

}  // namespace pellora
