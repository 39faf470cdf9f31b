/*
 * Reads and writes companion records in one cloud zone for one expected account, and lists the
 * clients whose control names a given Mac. An operation first passes ensureZone, which checks the
 * account and saves the zone if needed, then makes its database request, and checks the account
 * again before its answer is handed out. fetch, fetchChanges and save send their errors through
 * converted; its mapError also clears zoneReady_, the flag that lets ensureZone skip saving the
 * zone. CompanionCloudCodec translates the records themselves.
 */
#include "PelloraKit/CompanionSync/CompanionCloudTransport.h"

#include "PelloraKit/CompanionRecords/CompanionCloudErrorMapping.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionCloudCodec.h"
#include "platform/cloud/CloudArchiveError.h"
#include "platform/cloud/CloudError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MappedErrors.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <map>
#include <set>

namespace pellora {

PELLORA_LOGGING_CATEGORY(lcTransport, "CompanionTransport")

namespace {

using Transport = CompanionTransportFailure::Case;

[[noreturn]] void fail(Transport failureCase)
{
    throw CompanionTransportFailure(failureCase);
}

// Recurses so that the item errors of a partial failure, and any nested in those, keep their code
// and retry delay.
CompanionCloudErrorInfo errorInfo(const CloudError& error)
{
    CompanionCloudErrorInfo info;
    info.code = error.errorCase();
    info.retryAfterSeconds = error.retryAfterSeconds();
    for (const CloudItemError& item : error.partialErrors())
        info.itemErrors.push_back(errorInfo(item.error));
    return info;
}

// Handed to the error mapping as its way to look inside an exception; any exception that is not a
// CloudError yields nothing.
std::optional<CompanionCloudErrorInfo> readCloudError(const std::exception_ptr& error)
{
    if (const auto* cloudError = as<CloudError>(error))
        return errorInfo(*cloudError);
    return std::nullopt;
}

// The pointer leads into the given vector and is good only while that vector lives unchanged. Null
// means no record has this identifier.
const CloudRecord* recordWithID(const std::vector<CloudRecord>& records, const CloudRecordID& id)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const CloudRecord& record) { return record.recordID() == id; });
    return found == records.end() ? nullptr : &*found;
}

const QString controlSuffix = QStringLiteral("/control");

}  // namespace

// The container is kept as a pointer and not owned, so it must outlive the transport.
CompanionCloudTransport::CompanionCloudTransport(CloudContainer& container, QString expectedScope,
                                                 std::optional<QUuid> clientDeviceID)
    : container_(&container), database_(container.privateCloudDatabase()), expectedScope_(std::move(expectedScope)),
      clientDeviceID_(clientDeviceID)
{}

// Compares the account with nothing: it returns the user's record name, the same value that
// checkAccount holds against expectedScope_.
QCoro::Task<QString> CompanionCloudTransport::currentAccountScope(CloudContainer& container, std::stop_token stop)
{
    auto asking = container.accountStatus(stop);
    if (co_await std::move(asking) != CloudAccountStatus::available)
        fail(Transport::accountUnavailable);
    auto identifying = container.userRecordID(stop);
    const CloudRecordID user = co_await std::move(identifying);
    co_return user.recordName;
}

CloudServerChangeToken CompanionCloudTransport::changeToken(const QByteArray& bytes)
{
    std::optional<CloudServerChangeToken> token;
    try {
        token = CloudServerChangeToken::decode(bytes);
    } catch (const CloudArchiveError&) {
        // Kept bytes that no longer read are as dead as an expired token; calling them unavailable
        // would fail every later pass on the same bytes.
        fail(Transport::tokenExpired);
    }
    // A decoding that yields no token is treated like one that throws, so the caller has a single
    // case to handle.
    if (!token)
        fail(Transport::tokenExpired);
    return std::move(*token);
}

std::exception_ptr CompanionCloudTransport::mapError(std::exception_ptr error)
{
    // A lost zone makes zoneReady_ stale. Clearing it lets the next ensureZone save the zone
    // again; left set, later calls would go straight to a zone that is gone.
    if (const auto* cloudError = as<CloudError>(error); cloudError
        && (cloudError->errorCase() == CloudError::Code::zoneNotFound
            || cloudError->errorCase() == CloudError::Code::userDeletedZone))
        zoneReady_ = false;
    return CompanionCloudErrorMapping::mapError(error, readCloudError);
}

// The lambda keeps this, so the transport must outlive the returned task.
template <typename T>
QCoro::Task<T> CompanionCloudTransport::converted(QCoro::Task<T> task)
{
    return withMappedErrors(std::move(task), [this](std::exception_ptr error) { return mapError(std::move(error)); });
}

QCoro::Task<QString> CompanionCloudTransport::accountScope(std::stop_token stop)
{
    auto checking = checkAccount(std::move(stop));
    return converted(std::move(checking));
}

QCoro::Task<QString> CompanionCloudTransport::checkAccount(std::stop_token stop)
{
    checkCancellation(stop);
    auto asking = container_->accountStatus(stop);
    if (co_await std::move(asking) != CloudAccountStatus::available)
        fail(Transport::accountUnavailable);
    auto identifying = container_->userRecordID(stop);
    const CloudRecordID user = co_await std::move(identifying);
    // An available account is not enough: after a switch of user the record name differs, and
    // going on would mix the records of two accounts.
    if (user.recordName != expectedScope_)
        fail(Transport::accountUnavailable);
    // A copy: this QCoro's co_return moves from whatever it is given, members too.
    co_return QString(expectedScope_);
}

// Decodes an answer and checks the account once more before handing it out, so data read while the
// user changed is dropped. With onWorker the decoding goes through runBlocking and overlaps with
// the account check; otherwise it runs in place, which callers choose when no record came back.
QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::decodedAndConfirmed(std::function<Records()> decode,
                                                                                      bool onWorker,
                                                                                      std::stop_token stop)
{
    if (!onWorker) {
        Records records = decode();
        auto confirming = accountScope(stop);
        co_await std::move(confirming);
        co_return records;
    }
    // Not stopped halfway: a decoding is short and touches nothing but its own copies.
    auto decoding = runBlocking(std::move(decode));
    // co_await is not allowed inside a catch handler, so the failure is kept here until the
    // decoding has been awaited.
    std::exception_ptr unconfirmed;
    try {
        auto confirming = accountScope(stop);
        co_await std::move(confirming);
    } catch (...) {
        unconfirmed = std::current_exception();
    }
    // Awaited even when the account check failed. If both failed, the decoding's exception is the
    // one that leaves.
    Records records = co_await std::move(decoding);
    if (unconfirmed)
        std::rethrow_exception(unconfirmed);
    co_return records;
}

// The account is checked on every call, but the zone is saved only while zoneReady_ is false.
QCoro::Task<void> CompanionCloudTransport::ensureZone(std::stop_token stop)
{
    auto checking = accountScope(stop);
    co_await std::move(checking);
    if (zoneReady_)
        co_return;
    auto saving = database_.saveZone(CompanionCloudCodec::zoneID(), stop);
    co_await std::move(saving);
    // Set only after the save has succeeded, so a failed attempt is repeated by the next call.
    zoneReady_ = true;
}

QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::fetch(QStringList keys, std::stop_token stop)
{
    // With no keys there is neither an account check nor a request.
    if (keys.isEmpty())
        co_return Records{};
    auto fetching = converted(fetchRecords(std::move(keys), std::move(stop)));
    co_return co_await std::move(fetching);
}

QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::fetchRecords(QStringList keys, std::stop_token stop)
{
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    std::vector<CloudRecordID> ids;
    for (const QString& key : keys)
        ids.push_back({CompanionCloudCodec::recordName(key, clientDeviceID_), CompanionCloudCodec::zoneID()});
    auto fetching = database_.fetchRecords(ids, stop);
    std::vector<CloudRecordResult> answer = co_await std::move(fetching);

    // Has to be worked out before the answer is moved into the lambda below.
    const bool anyRecord
        = std::any_of(answer.begin(), answer.end(), [](const CloudRecordResult& result) { return result.record(); });
    auto decoding = decodedAndConfirmed(
        [ids, answer = std::move(answer), client = clientDeviceID_] {
            Records records;
            // Walking the requested identifiers gives the records in the order of the keys,
            // whatever order the answer has. For keys a, b and c with b unknown to the server, the
            // result is a and c, so callers must match by key and not by position.
            for (const CloudRecordID& id : ids) {
                const auto found = std::find_if(answer.begin(), answer.end(),
                                                [&](const CloudRecordResult& result) { return result.recordID == id; });
                // An identifier the answer leaves out altogether is a failure, unlike one reported
                // as an unknown item.
                if (found == answer.end())
                    fail(Transport::invalidRecord);
                if (const CloudError* error = found->error()) {
                    if (error->errorCase() == CloudError::Code::unknownItem)
                        continue;
                    throw *error;
                }
                records.push_back(CompanionCloudCodec::decodeRecord(*found->record(), client));
            }
            return records;
        },
        anyRecord, stop);
    co_return co_await std::move(decoding);
}

QCoro::Task<CompanionTransportPage> CompanionCloudTransport::fetchChanges(std::optional<QByteArray> since,
                                                                          std::stop_token stop)
{
    auto fetching = fetchPage(std::move(since), std::move(stop));
    return converted(std::move(fetching));
}

QCoro::Task<CompanionTransportPage> CompanionCloudTransport::fetchPage(std::optional<QByteArray> since,
                                                                       std::stop_token stop)
{
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    // An absent token asks for the zone's changes from the beginning.
    std::optional<CloudServerChangeToken> token;
    if (since)
        token = changeToken(*since);
    auto fetching = database_.fetchZoneChanges(CompanionCloudCodec::zoneID(), token, pageSize, stop);
    CloudZoneChanges changes = co_await std::move(fetching);

    const bool anyRecord = !changes.changedRecords.empty();
    auto decoding = decodedAndConfirmed(
        [changed = std::move(changes.changedRecords), client = clientDeviceID_] {
            Records records;
            for (const CloudRecordResult& result : changed) {
                // One failed record fails the whole page. Skipping it would hand out a next token
                // that lies beyond a change the caller never saw.
                if (const CloudError* error = result.error())
                    throw *error;
                // Records of other phones are passed over before decoding, since decodeRecord
                // would refuse them and fail the page.
                if (!CompanionCloudCodec::recordKey(result.recordID.recordName, client))
                    continue;
                records.push_back(CompanionCloudCodec::decodeRecord(*result.record(), client));
            }
            return records;
        },
        anyRecord, stop);
    Records records = co_await std::move(decoding);
    // The token also covers the records passed over above, so a page holding only other phones'
    // records still moves the reader forward.
    const QByteArray nextToken = changes.token.encoded();

    QStringList deletedKeys;
    // Deletions are filtered by the same naming rule as changes and reported as keys without the
    // phone's prefix.
    for (const CloudRecordID& id : changes.deletedRecordIDs) {
        if (const std::optional<QString> key = CompanionCloudCodec::recordKey(id.recordName, clientDeviceID_))
            deletedKeys << *key;
    }
    co_return CompanionTransportPage(std::move(records), std::move(deletedKeys), nextToken, changes.moreComing);
}

QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::save(Records records, std::stop_token stop)
{
    // A check that finishes at once lets both overloads share one path. The lambda captures
    // nothing, so its coroutine depends on no closure.
    return save(
        std::move(records), []() -> QCoro::Task<void> { co_return; }, std::move(stop));
}

QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::save(Records records, Check check,
                                                                       std::stop_token stop)
{
    auto saving = saveRecords(std::move(records), std::move(check), std::move(stop));
    return converted(std::move(saving));
}

QCoro::Task<CompanionTransport::Records> CompanionCloudTransport::saveRecords(Records records, Check check,
                                                                              std::stop_token stop)
{
    // An empty batch and one above maximumSaveCount are refused before any request is made.
    if (records.empty() || qsizetype(records.size()) > maximumSaveCount)
        fail(Transport::invalidRecord);
    std::set<QString> keys;
    for (const CompanionVersionedRecord& record : records) {
        // Within one transport a key leads to one record name, so a repeated key would put the
        // same cloud record into the batch twice.
        if (!keys.insert(record.value.recordKey()).second)
            fail(Transport::invalidRecord);
    }

    auto preparing = ensureZone(stop);
    co_await std::move(preparing);
    // The whole batch is encoded before anything is written, so a single refused record stops all
    // of it.
    std::vector<CloudRecord> encoded;
    encoded.reserve(records.size());
    for (const CompanionVersionedRecord& record : records)
        encoded.push_back(CompanionCloudCodec::encodeRecord(record, clientDeviceID_));
    // The encoded records are moved into the request, so their identifiers are kept to match the
    // answer against.
    std::vector<CloudRecordID> ids;
    for (const CloudRecord& record : encoded)
        ids.push_back(record.recordID());
    checkCancellation(stop);
    // The caller's check is the last step before the write, after the waiting for account and
    // zone, so little time is left for its verdict to go stale. If it throws, no record is
    // written.
    auto checking = check();
    co_await std::move(checking);

    // Under this policy the server turns down a record that has changed since the version held in
    // its tag, instead of overwriting it.
    auto writing = database_.modifyRecords(std::move(encoded), {}, CloudSavePolicy::ifServerRecordUnchanged, stop);
    CloudModifyResult written = co_await std::move(writing);
    auto decoding = decodedAndConfirmed(
        [ids = std::move(ids), written = std::move(written.savedRecords), client = clientDeviceID_] {
            Records saved;
            // The saved records come back in the order they were given, with their new tags. From
            // here on an error does not prove that nothing was written: a missing record or a
            // failed account check surfaces after the server has answered.
            for (const CloudRecordID& id : ids) {
                const CloudRecord* record = recordWithID(written, id);
                if (!record)
                    fail(Transport::invalidRecord);
                saved.push_back(CompanionCloudCodec::decodeRecord(*record, client));
            }
            return saved;
        },
        true, stop);
    co_return co_await std::move(decoding);
}

// Reads the zone from its beginning, page by page, and keeps the latest control for each client.
// Only after the last page are the controls filtered by Mac, because a later page may replace or
// delete what an earlier one brought.
QCoro::Task<std::vector<CompanionRegisteredClient>> CompanionCloudTransport::registeredClients(QUuid macID,
                                                                                               std::stop_token stop)
{
    auto preparing = ensureZone(stop);
    co_await std::move(preparing);

    std::map<QUuid, CompanionControl> controls;
    std::optional<CloudServerChangeToken> token;
    for (;;) {
        // Looked at before each page, so a long listing can be stopped between requests.
        checkCancellation(stop);
        auto fetching = database_.fetchZoneChanges(CompanionCloudCodec::zoneID(), token, pageSize, stop);
        const CloudZoneChanges changes = co_await std::move(fetching);
        for (const CloudRecordResult& result : changes.changedRecords) {
            if (const CloudError* error = result.error())
                throw *error;
            const QString& name = result.recordID.recordName;
            const std::optional<QUuid> client = CompanionCloudCodec::clientDeviceID(name);
            // Only names under a client prefix that end in "/control" matter here; everything else
            // in the zone is skipped without decoding.
            if (!name.endsWith(controlSuffix) || !client)
                continue;
            try {
                // Decoding with the client taken from the name also refuses a control whose device
                // context names another phone.
                const CompanionVersionedRecord decoded = CompanionCloudCodec::decodeRecord(*result.record(), client);
                if (const auto* control = decoded.value.as<CompanionControl>())
                    controls[*client] = *control;
            } catch (const CompanionTransportFailure&) {
                // One phone's broken control must not hide every other phone from this Mac.
                qCWarning(lcTransport) << "skipping an unreadable control record" << name;
                // Without this, an older control from an earlier page would stay in the list
                // although its newer version cannot be read.
                controls.erase(*client);
            }
        }
        // A control stored from page one and deleted on page two is taken out again here.
        for (const CloudRecordID& id : changes.deletedRecordIDs) {
            const std::optional<QUuid> client = CompanionCloudCodec::clientDeviceID(id.recordName);
            if (id.recordName.endsWith(controlSuffix) && client)
                controls.erase(*client);
        }
        if (!changes.moreComing)
            break;
        // The next round continues where this page ended; without the new token the loop would
        // read the same page again.
        token = changes.token;
    }
    // The paging may span many requests, so the account is confirmed once more before any client
    // is reported.
    auto confirming = accountScope(stop);
    co_await std::move(confirming);

    std::vector<CompanionRegisteredClient> clients;
    for (const auto& [client, control] : controls) {
        // A control without a device context passes decoding, as it names no phone, but is left
        // out here. A phone whose control names another active Mac is left out too.
        if (control.activeMacID() == macID && control.deviceContext && control.deviceContext->client.id == client)
            clients.push_back({client, control});
    }
    // The map follows QUuid's own ordering, which need not agree with the order of the identifier
    // texts.
    std::sort(clients.begin(), clients.end(),
              [](const auto& a, const auto& b) { return Uuid::text(a.id) < Uuid::text(b.id); });
    co_return clients;
}

}  // namespace pellora
