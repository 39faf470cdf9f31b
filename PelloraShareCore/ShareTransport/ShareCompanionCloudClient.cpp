/*
 * Turns share-intake operations into account-checked calls on one cloud zone, and whatever goes
 * wrong into transport failures. A public operation asks the gate, keeps the access in its own
 * frame and awaits a private coroutine through guarded, which maps errors and clears zoneReady_
 * when the zone has to be made again. Behind that, ensureZone runs first, and stored records are
 * read before an operation writes through modify. Zone calls run under the shared epoch with an
 * account check before and after, so an answer obtained across an account change is dropped.
 * Submitting and retiring may reread the zone after a failed write, because the stored records
 * settle the outcome better than the write's error does.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionCloudClient.h"

#include "PelloraShareCore/CloudSync/CloudSyncAccess.h"
#include "PelloraShareCore/Identity/ShareCompanionIntakeError.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionLiveCloudBackend.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/MappedErrors.h"

#include <cmath>

namespace pellora {

namespace {

using Case = ShareCompanionTransportFailure::Case;
using Code = CloudError::Code;

[[noreturn]] void fail(Case value)
{
    throw ShareCompanionTransportFailure(value);
}

// False for an exception of any other type, so a cancellation does not match whatever cases are
// listed.
bool isFailure(const std::exception_ptr& error, std::initializer_list<Case> cases)
{
    const auto* failure = as<ShareCompanionTransportFailure>(error);
    return failure && std::find(cases.begin(), cases.end(), failure->errorCase()) != cases.end();
}

QString nameOf(const char* prefix, const QUuid& id)
{
    return QLatin1String(prefix) + Uuid::text(id);
}

// A service error by its own code.
ShareCompanionTransportFailure byCode(const CloudError& error)
{
    switch (error.errorCase()) {
    case Code::notAuthenticated:
    case Code::permissionFailure:
    case Code::accountTemporarilyUnavailable: return ShareCompanionTransportFailure(Case::accountUnavailable);
    case Code::invalidArguments:
    case Code::serverRejectedRequest:
    case Code::constraintViolation: return ShareCompanionTransportFailure(Case::invalidRecord);
    case Code::serverRecordChanged: return ShareCompanionTransportFailure(Case::identityConflict);
    case Code::changeTokenExpired:
    case Code::zoneNotFound:
    case Code::userDeletedZone: return ShareCompanionTransportFailure(Case::tokenExpired);
    case Code::quotaExceeded: return ShareCompanionTransportFailure(Case::quotaExceeded);
    default: break;
    }
    // Reached only by codes not listed above, so a quotaExceeded that carries a wait stays
    // quotaExceeded. A wait of -2 seconds becomes retryAfter(0); a NaN or infinite one is ignored
    // and reads as temporarilyUnavailable.
    if (const std::optional<double> seconds = error.retryAfterSeconds(); seconds && std::isfinite(*seconds))
        return ShareCompanionTransportFailure::retryAfter(std::max(*seconds, 0.0));
    return ShareCompanionTransportFailure(Case::temporarilyUnavailable);
}

// A service error as a transport failure; absent for the service's own cancellation.
std::optional<ShareCompanionTransportFailure> cloudFailure(const CloudError& error)
{
    if (error.errorCase() == Code::operationCancelled)
        return std::nullopt;
    if (!error.partialErrors().empty()) {
        std::vector<std::optional<ShareCompanionTransportFailure>> items;
        // The call is recursive, so an item that is itself a partial failure is reduced to one
        // case first. A cancelled item yields an empty entry, which the searches below pass over.
        for (const CloudItemError& item : error.partialErrors())
            items.push_back(cloudFailure(item.error));
        // The array's order is the priority, not the order of the items: a batch with a 5 second
        // wait followed by an identityConflict answers identityConflict, since waiting would not
        // resolve it.
        for (const Case first : {Case::accountUnavailable, Case::identityConflict, Case::tokenExpired,
                                 Case::quotaExceeded, Case::invalidRecord}) {
            if (std::any_of(items.begin(), items.end(),
                            [&](const auto& item) { return item && item->errorCase() == first; }))
                return ShareCompanionTransportFailure(first);
        }
        // Waits of 5 and 30 seconds give 30, so that a retry does not come too early for the
        // slower item.
        std::optional<double> longest;
        for (const auto& item : items) {
            if (item && item->errorCase() == Case::retryAfter && (!longest || item->retryAfterSeconds() > *longest))
                longest = item->retryAfterSeconds();
        }
        if (longest)
            return ShareCompanionTransportFailure::retryAfter(*longest);
    }
    // Also the way out for a partial failure whose items are all cancelled or
    // temporarilyUnavailable; the outer error's code then decides.
    return byCode(error);
}

// For writes that depend on no caller's go-ahead: modify calls its authorization unconditionally,
// so it has to be given something callable.
ShareCompanionTransport::Authorization alwaysAuthorized()
{
    return [] { return true; };
}

}  // namespace

// The zone is derived from the parameter clientDeviceID, not from clientDeviceID_. Members are
// initialised in declaration order and activeZoneID_ is declared first, so the member would be
// read before it is set.
ShareCompanionCloudClient::ShareCompanionCloudClient(std::shared_ptr<ShareCompanionCloudBackend> backend,
                                                     std::shared_ptr<ShareCompanionAccountEpoch> accountEpoch,
                                                     std::unique_ptr<ShareCompanionAccountObserver> accountObserver,
                                                     AccessGate accessGate, QString expectedScope,
                                                     std::optional<QUuid> clientDeviceID, const Clock& clock)
    : backend_(std::move(backend)), accountEpoch_(std::move(accountEpoch)),
      accountObserver_(std::move(accountObserver)), accessGate_(std::move(accessGate)),
      expectedScope_(std::move(expectedScope)), activeZoneID_(zoneID(clientDeviceID)), clientDeviceID_(clientDeviceID),
      clock_(&clock)
{}

std::unique_ptr<ShareCompanionCloudClient> ShareCompanionCloudClient::live(CloudContainer& container,
                                                                           QString expectedScope,
                                                                           std::optional<QUuid> clientDeviceID,
                                                                           const Clock& clock)
{
    // The backend's zone and the client's activeZoneID_ are computed separately from the same
    // device id. They must stay equal, because record ids are built from activeZoneID_ while zone
    // creation and the change feed go through the backend.
    auto backend = std::make_shared<ShareCompanionLiveCloudBackend>(container, zoneID(clientDeviceID));
    auto epoch = ShareCompanionAccountEpoch::make();
    // The handler holds the epoch, not the client: a notification after the client is gone is harmless.
    auto observer = std::make_unique<ShareCompanionAccountObserver>(container, [epoch] { epoch->invalidate(); });
    // A null access is enough here: the operations keep the pointer alive and do not look into it.
    AccessGate noHold = [] { return std::shared_ptr<CloudSyncAccess>(); };
    return std::make_unique<ShareCompanionCloudClient>(std::move(backend), std::move(epoch), std::move(observer),
                                                       std::move(noHold), std::move(expectedScope), clientDeviceID,
                                                       clock);
}

std::exception_ptr ShareCompanionCloudClient::transportFailure(const std::exception_ptr& error)
{
    if (isCancellation(error))
        return std::make_exception_ptr(CancellationError());
    // Passing a mapped failure through makes the conversion repeatable. A failed write is
    // converted in modify, again by the operation that catches it, and once more in guarded, and
    // it keeps its case and retry time.
    if (holds<ShareCompanionTransportFailure>(error))
        return error;
    if (holds<ShareCompanionIntakeError>(error))
        return std::make_exception_ptr(ShareCompanionTransportFailure(Case::invalidRecord));
    if (const auto* cloudError = as<CloudError>(error)) {
        if (const std::optional<ShareCompanionTransportFailure> failure = cloudFailure(*cloudError))
            return std::make_exception_ptr(*failure);
        return std::make_exception_ptr(CancellationError());
    }
    return std::make_exception_ptr(ShareCompanionTransportFailure(Case::temporarilyUnavailable));
}

// Unlike the static transportFailure, this changes the client: it is applied to the error that
// finally leaves an operation, not to failures an operation handles itself.
std::exception_ptr ShareCompanionCloudClient::failureOf(const std::exception_ptr& error)
{
    std::exception_ptr mapped = transportFailure(error);
    if (isFailure(mapped, {Case::tokenExpired}))
        zoneReady_ = false;  // an expired token, a missing or deleted zone: create it again
    return mapped;
}

template <typename T>
QCoro::Task<T> ShareCompanionCloudClient::guarded(QCoro::Task<T> task)
{
    // The handler holds a plain pointer to the client, so the client must live until the
    // operation's task has ended.
    return withMappedErrors(std::move(task), [this](const std::exception_ptr& error) { return failureOf(error); });
}

bool ShareCompanionCloudClient::isExpired(const ShareCompanionIntake& intake) const
{
    // The expiry instant itself counts as expired. This is the exact opposite of the now < expiry
    // test that submitting attaches to its write, so the two cannot disagree at the boundary.
    return !(clock_->now() < intake.expiresAt());
}

// ---------------------------------------------------------------------------------------------------------------------
// Account check and the steps of the operations

QCoro::Task<QString> ShareCompanionCloudClient::checkAccount(std::stop_token stop)
{
    checkCancellation(stop);
    // Taken before the first await, so that an account change during either call below shows up in
    // the isCurrent test, even when both answers looked right on their own.
    const std::uint64_t captured = accountEpoch_->current();
    // An empty scope is refused before the service is asked, so it cannot be matched against an
    // empty user name.
    if (expectedScope_.isEmpty())
        fail(Case::accountUnavailable);
    // The lambda takes its own share of the backend instead of reaching it through the client, as
    // the call may go on after the client is gone. The other calls under the epoch do the same.
    auto asking = accountEpoch_->perform<CloudAccountStatus>(
        [backend = backend_](std::stop_token call) { return backend->accountStatus(std::move(call)); }, stop);
    if (co_await std::move(asking) != CloudAccountStatus::available)
        fail(Case::accountUnavailable);
    auto identifying = accountEpoch_->perform<QString>(
        [backend = backend_](std::stop_token call) { return backend->userRecordName(std::move(call)); }, stop);
    if (co_await std::move(identifying) != expectedScope_) {
        // Another user: every call of this client, running or later, is over.
        accountEpoch_->invalidate();
        fail(Case::accountUnavailable);
    }
    if (!accountEpoch_->isCurrent(captured))
        fail(Case::accountUnavailable);
    checkCancellation(stop);
    co_return QString(expectedScope_);
}

QCoro::Task<QString> ShareCompanionCloudClient::gatedAccountCheck(std::stop_token stop)
{
    // An empty gate is allowed and counts as no access. The pointer stays in this frame so that
    // the access lasts until the check has finished.
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto checking = checkAccount(std::move(stop));
    co_return co_await std::move(checking);
}

QCoro::Task<void> ShareCompanionCloudClient::ensureZone(std::stop_token stop)
{
    auto checking = gatedAccountCheck(stop);
    co_await std::move(checking);
    // Tested after the account check, so a zone known to exist still does not let an operation go
    // on under the wrong account.
    if (zoneReady_)
        co_return;
    auto creating = accountEpoch_->perform<void>(
        [backend = backend_](std::stop_token call) { return backend->createZone(std::move(call)); }, stop);
    co_await std::move(creating);
    // The flag is set only after this second check. If the account changed while the zone was
    // being made, zoneReady_ stays false and the next operation asks for creation again.
    auto confirming = gatedAccountCheck(stop);
    co_await std::move(confirming);
    zoneReady_ = true;
}

QCoro::Task<std::vector<CloudRecord>> ShareCompanionCloudClient::records(QStringList names, std::stop_token stop)
{
    auto checking = gatedAccountCheck(stop);
    co_await std::move(checking);
    std::vector<CloudRecordID> ids;
    for (const QString& name : names)
        ids.push_back({name, activeZoneID_});
    auto fetching = accountEpoch_->perform<std::map<CloudRecordID, CloudRecordResult>>(
        [backend = backend_, ids](std::stop_token call) { return backend->records(ids, std::move(call)); }, stop);
    const std::map<CloudRecordID, CloudRecordResult> results = co_await std::move(fetching);
    // Repeated after the fetch because the user may have changed during the wait; records read
    // meanwhile must not reach the caller.
    auto confirming = gatedAccountCheck(stop);
    co_await std::move(confirming);

    std::vector<CloudRecord> found;
    // Walks the ids instead of the result map, whose own key order would replace the order of the
    // names.
    for (const CloudRecordID& id : ids) {
        const auto result = results.find(id);
        // An id without an entry is an incomplete answer and fails, whereas an unknownItem entry
        // is a definite statement that nothing is stored. Treating the first like the second could
        // make submitting write over a gap in its knowledge.
        if (result == results.end())
            fail(Case::invalidRecord);
        if (const CloudError* error = result->second.error()) {
            // Absent names leave no placeholder. With an intake and a terminal name asked for and
            // only the terminal stored, the result has one element, the terminal, so callers must
            // identify records by content and not by position.
            if (error->errorCase() == Code::unknownItem)
                continue;
            throw *error;
        }
        found.push_back(*result->second.record());
    }
    co_return found;
}

QCoro::Task<std::vector<CloudRecord>> ShareCompanionCloudClient::modify(std::vector<CloudRecord> records,
                                                                        Authorization authorization,
                                                                        std::stop_token stop)
{
    auto checking = gatedAccountCheck(stop);
    co_await std::move(checking);
    checkCancellation(stop);
    // An early refusal that saves starting the call; the decisive question is asked again under
    // the lock.
    if (!authorization())
        fail(Case::notAuthorized);

    // The hand-over: under the epoch's lock nothing can invalidate between the last checks and the
    // start of the write. The caller's token is checked as well as the task's: once the caller has
    // been let go (stopped or invalidated), its go-ahead must not be asked any more.
    auto handOver = [epoch = accountEpoch_, backend = backend_, records = std::move(records), authorization,
                     stop](std::stop_token call) -> QCoro::Task<std::vector<CloudRecord>> {
        auto writing = epoch->withLock([&] {
            if (epoch->isInvalidated())
                fail(Case::accountUnavailable);
            checkCancellation(call);
            checkCancellation(stop);
            if (!authorization())
                fail(Case::notAuthorized);
            // Asking the go-ahead runs the caller's code, and the call may be stopped during it.
            // Without this second look the write would still start.
            checkCancellation(call);
            return backend->modifyRecords(records, call);
        });
        // Awaited outside withLock, so the lock covers the start of the write but not the wait for
        // its answer. The captures are no longer used from here on, only the local task.
        co_return co_await std::move(writing);
    };
    std::exception_ptr failure;
    std::vector<CloudRecord> saved;
    try {
        auto writing = accountEpoch_->perform<std::vector<CloudRecord>>(std::move(handOver), stop);
        saved = co_await std::move(writing);
    } catch (...) {
        failure = transportFailure(std::current_exception());
    }
    // Only the write's own error was mapped above; what the account check below throws leaves
    // unmapped.
    if (failure)
        std::rethrow_exception(failure);

    auto confirming = gatedAccountCheck(stop);
    co_await std::move(confirming);
    if (!authorization())
        fail(Case::notAuthorized);  // too late to take back: the records stay saved
    co_return saved;
}

// ---------------------------------------------------------------------------------------------------------------------
// The transport's operations

QCoro::Task<QString> ShareCompanionCloudClient::accountScope(std::stop_token stop)
{
    // The gate is called outside guarded, which is what keeps its error unmapped. It must also
    // come before the next line, because a QCoro task starts running as soon as it is created.
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    // Uses checkAccount directly, since the gate was asked just above and its access is still
    // held.
    auto checking = guarded(checkAccount(std::move(stop)));
    co_return co_await std::move(checking);
}

QCoro::Task<ShareCompanionSubmission> ShareCompanionCloudClient::submit(ShareCompanionIntake intake,
                                                                        Authorization authorization,
                                                                        std::stop_token stop)
{
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto running = guarded(submitting(std::move(intake), std::move(authorization), std::move(stop)));
    co_return co_await std::move(running);
}

QCoro::Task<ShareCompanionSubmission> ShareCompanionCloudClient::submitting(ShareCompanionIntake intake,
                                                                            Authorization authorization,
                                                                            std::stop_token stop)
{
    // This test, the payload check and the expiry test need no cloud, so an intake that cannot
    // succeed fails without creating a zone.
    if (intake.accountScope() != expectedScope_)
        fail(Case::accountUnavailable);
    intake.encodedPayload();  // its validation failure leaves as invalidRecord
    if (isExpired(intake) || !authorization())
        fail(Case::notAuthorized);
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    // An intake and its terminal share one id and differ only in the prefix. Both are fetched
    // because a stored terminal means the intake was already retired, even if the intake record is
    // missing.
    const QStringList names{nameOf(intakePrefix, intake.id()), nameOf(terminalPrefix, intake.id())};
    auto fetching = records(names, stop);
    const std::vector<CloudRecord> stored = co_await std::move(fetching);
    // Asked again because the go-ahead may have been withdrawn during the awaits above.
    if (!authorization())
        fail(Case::notAuthorized);
    // Makes repeating a submission harmless: the second submit of an unchanged intake finds the
    // first one's record and answers accepted without writing.
    if (std::optional<ShareCompanionSubmission> decided = submission(stored, intake))
        co_return *decided;

    // Applies only when a new record would be written; an intake the zone has already decided was
    // answered above, whatever its device context.
    if (clientDeviceID_) {
        const std::optional<CompanionDeviceContext>& context = intake.deviceContext();
        if (!context || context->client.id != *clientDeviceID_ || !context->isValid())
            fail(Case::notAuthorized);
    }
    const CloudRecord record = intakeRecord(intake, activeZoneID_);
    // Captures the clock pointer and a copy of the expiry instead of the client, because modify
    // hands this on to a call that may outlast it. modify asks it before, at and after the write,
    // so an intake that expires while being saved ends as notAuthorized although its record stays.
    Authorization stillDue = [authorization, clock = clock_, expiry = intake.expiresAt()] {
        return authorization() && clock->now() < expiry;
    };
    // Kept in a variable because C++ forbids co_await inside a catch handler, and the refetch
    // below has to wait.
    std::exception_ptr writeFailure;
    try {
        auto writing = modify({record}, std::move(stillDue), stop);
        co_await std::move(writing);
        co_return ShareCompanionSubmission::accepted();
    } catch (...) {
        writeFailure = transportFailure(std::current_exception());
    }
    try {
        std::rethrow_exception(writeFailure);
    } catch (const CancellationError&) {
        throw;
    } catch (const ShareCompanionTransportFailure& failure) {
        // These two are final: without the account the zone cannot be read, and without the
        // go-ahead no answer may be given. Other failures, identityConflict included, go on to the
        // refetch.
        if (failure.errorCase() == Case::accountUnavailable || failure.errorCase() == Case::notAuthorized)
            throw;
    }
    // The write may have landed although it was reported failed, or another writer stored an equal
    // intake or a terminal meanwhile: the zone decides.
    auto refetching = records(names, stop);
    const std::vector<CloudRecord> again = co_await std::move(refetching);
    if (!authorization())
        fail(Case::notAuthorized);
    // Say the write was reported temporarilyUnavailable but was stored: the refetch finds the same
    // payload and the answer is accepted. If the refetch itself fails, its error leaves instead of
    // the write's.
    if (std::optional<ShareCompanionSubmission> decided = submission(again, intake))
        co_return *decided;
    // Nothing is stored under either name, so the write did fail and its first error is the one to
    // report.
    std::rethrow_exception(writeFailure);
}

QCoro::Task<ShareCompanionChangePage> ShareCompanionCloudClient::fetchChanges(std::optional<QByteArray> since,
                                                                              std::stop_token stop)
{
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto running = guarded(fetchingChanges(std::move(since), std::move(stop)));
    co_return co_await std::move(running);
}

QCoro::Task<ShareCompanionChangePage> ShareCompanionCloudClient::fetchingChanges(std::optional<QByteArray> since,
                                                                                 std::stop_token stop)
{
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    std::optional<CloudServerChangeToken> token;
    if (since) {
        try {
            token = CloudServerChangeToken::decode(*since);
        } catch (const CloudArchiveError&) {}
        // An unreadable token is reported like an expired one. Going on with the empty token would
        // instead read the zone from its start, and the caller would take that for a continuation.
        if (!token)
            fail(Case::tokenExpired);
    }
    auto checking = gatedAccountCheck(stop);
    co_await std::move(checking);
    auto fetching = accountEpoch_->perform<ShareCompanionCloudChanges>(
        [backend = backend_, token](std::stop_token call) { return backend->zoneChanges(token, std::move(call)); },
        stop);
    const ShareCompanionCloudChanges changes = co_await std::move(fetching);
    auto confirming = gatedAccountCheck(stop);
    co_await std::move(confirming);

    ShareCompanionChangePage page = changePage(changes.records, expectedScope_, activeZoneID_);
    // Checks the page's intakes only; capabilities carry no such test here. One intake without a
    // device context is enough to fail the page.
    if (clientDeviceID_) {
        for (const ShareCompanionIntake& intake : page.intakes) {
            if (!intake.deviceContext() || intake.deviceContext()->client.id != *clientDeviceID_)
                fail(Case::invalidRecord);
        }
    }
    // Appended, not assigned: changePage has already put names there for records that count as
    // deleted, and these would be lost.
    page.deletedKeys << changes.deletedKeys;
    // The token leaves only with a page that passed the checks above, so a failed page cannot move
    // the caller past changes it did not receive.
    page.token = changes.token;
    page.moreComing = changes.moreComing;
    co_return page;
}

QCoro::Task<void> ShareCompanionCloudClient::retire(ShareCompanionTerminal terminal, std::stop_token stop)
{
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto running = guarded(retiring(std::move(terminal), std::move(stop)));
    co_await std::move(running);
}

QCoro::Task<void> ShareCompanionCloudClient::retiring(ShareCompanionTerminal terminal, std::stop_token stop)
{
    if (!terminal.isValid())
        fail(Case::invalidRecord);
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    const QStringList names{nameOf(intakePrefix, terminal.intakeID), nameOf(terminalPrefix, terminal.intakeID)};
    // Every round fetches anew because the write is accepted only over an unchanged server record;
    // repeating it with the old tags would conflict again.
    for (int attempt = 1;; ++attempt) {
        auto fetching = records(names, stop);
        const std::vector<CloudRecord> stored = co_await std::move(fetching);
        // Stands outside the try on purpose of the retry rule: an identityConflict thrown here
        // means a stored record of another digest, which a new round would not cure, so it leaves
        // at once.
        std::vector<CloudRecord> changed = retirementRecords(terminal, stored, activeZoneID_);
        std::exception_ptr failure;
        try {
            auto writing = modify(std::move(changed), alwaysAuthorized(), stop);
            co_await std::move(writing);
            co_return;
        } catch (...) {
            failure = transportFailure(std::current_exception());
        }
        // With 3 attempts, conflicts on the first and second write lead to another round, and one
        // on the third is rethrown. Any other failure ends the loop in the round where it occurs.
        if (!isFailure(failure, {Case::identityConflict}) || attempt == retirementAttempts)
            std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ShareCompanionCloudClient::publishCapability(ShareCompanionCapability capability,
                                                               std::stop_token stop)
{
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto running = guarded(publishing(std::move(capability), std::move(stop)));
    co_await std::move(running);
}

QCoro::Task<void> ShareCompanionCloudClient::publishing(ShareCompanionCapability capability, std::stop_token stop)
{
    // Rejected before any cloud call, so a negative version or a NaN or infinite date does not
    // reach the stored record.
    if (capability.protocolVersion < 0 || !std::isfinite(capability.publishedAt.secondsSinceReferenceDate))
        fail(Case::invalidRecord);
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    const QString name = nameOf(capabilityPrefix, capability.macID);
    auto fetching = records({name}, stop);
    const std::vector<CloudRecord> stored = co_await std::move(fetching);
    // Starts as a new, untagged record, which the backend saves only if nothing has been stored
    // under the name since the fetch.
    CloudRecord record(QLatin1String(capabilityRecordType), CloudRecordID{name, activeZoneID_});
    if (!stored.empty()) {
        // A record of another type under this name fails the operation and is not overwritten.
        if (stored.front().recordType() != QLatin1String(capabilityRecordType))
            fail(Case::invalidRecord);
        record = stored.front();  // updated in place, so the write carries its tag
    }
    // Written once, without the rounds of retiring: if another writer got in after the fetch, the
    // caller receives identityConflict and may publish again.
    auto writing = modify({capabilityRecord(capability, std::move(record))}, alwaysAuthorized(), stop);
    co_await std::move(writing);
}

QCoro::Task<std::optional<ShareCompanionCapability>> ShareCompanionCloudClient::capability(QUuid macID,
                                                                                           std::stop_token stop)
{
    const std::shared_ptr<CloudSyncAccess> access = accessGate_ ? accessGate_() : nullptr;
    auto running = guarded(reading(macID, std::move(stop)));
    co_return co_await std::move(running);
}

QCoro::Task<std::optional<ShareCompanionCapability>> ShareCompanionCloudClient::reading(QUuid macID,
                                                                                        std::stop_token stop)
{
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    auto fetching = records({nameOf(capabilityPrefix, macID)}, stop);
    const std::vector<CloudRecord> stored = co_await std::move(fetching);
    // One name was asked for, so the list holds at most one record, and an empty one means no
    // capability was published.
    if (stored.empty())
        co_return std::nullopt;
    if (stored.front().recordType() != QLatin1String(capabilityRecordType))
        fail(Case::invalidRecord);
    // Picks the static overload that reads a record, not the coroutine of the same name. It too
    // may answer nothing, for a record of another schema, so the caller cannot tell that from an
    // absent record.
    co_return capability(stored.front());
}

}  // namespace pellora
