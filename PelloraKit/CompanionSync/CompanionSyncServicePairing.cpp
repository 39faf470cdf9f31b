// The control, device-context and pairing writes of CompanionSyncService.
#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"
#include "PelloraKit/CompanionRecords/CompanionRecordKey.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <limits>
#include <map>

namespace pellora {

namespace {

using Transport = CompanionTransportFailure::Case;
using Pairing = CompanionPairingFailure::Case;
using Records = CompanionSyncService::Records;

[[noreturn]] void fail(Transport failureCase)
{
    throw CompanionTransportFailure(failureCase);
}

[[noreturn]] void refuse(Pairing failureCase)
{
    throw CompanionPairingFailure(failureCase);
}

// The candidate's own challenge still holds at `now`.
bool candidateChallengeValid(const CompanionPairingCandidate& candidate, Date now)
{
    // A candidate without a challenge counts as not valid. This reads the copy shown to the user,
    // so it can be asked again without another fetch.
    return candidate.status.pairingChallenge && candidate.status.pairingChallenge->isValid(now);
}

// Only these two send approvePairing round its loop again; any other transport failure leaves it
// at once.
bool isRetriedApprovalFailure(const CompanionTransportFailure& failure)
{
    return failure.errorCase() == Transport::conflict || failure.errorCase() == Transport::temporarilyUnavailable;
}

}  // namespace

// Offers a Mac for pairing: stores a new status for it, with a new challenge, and returns that
// status. The Mac that is already the active one is refused. Nothing is retried here, so a failed
// save reaches the caller.
QCoro::Task<CompanionStatus> CompanionSyncService::updateControl(QUuid macID, QString displayName, QString stateRaw,
                                                                 std::stop_token stop)
{
    auto fetching = transport_->fetch({CompanionRecordKey::control(), CompanionRecordKey::status(macID)}, stop);
    const Records records = co_await std::move(fetching);
    const CompanionControl current = control(records);
    if (current.activeMacID() == macID)
        refuse(Pairing::ownerChanged);

    // The status is built anew instead of from the stored one, so an earlier challenge is
    // replaced. A candidate still holding the earlier nonce is then refused by approvePairing.
    CompanionStatus status = CompanionStatus::make(macID, clock_->now(), std::move(stateRaw));
    // The cut counts graphemes, so an accented letter or a joined emoji at the limit is not split.
    status.displayName = Text::prefixGraphemes(displayName, CompanionStatus::maximumDisplayNameLength);
    status.pairingChallenge = CompanionPairingChallenge::make(clock_->now());
    // The control goes into the save unedited, next to the status, so the write also covers the
    // record on which the owner check above rests.
    auto saving = save({versionedRecord(current, records), versionedRecord(status, records)}, stop);
    co_await std::move(saving);
    co_return status;
}

QCoro::Task<void> CompanionSyncService::publishDeviceContext(CompanionDeviceContext context, std::stop_token stop)
{
    if (!context.isValid())
        fail(Transport::invalidRecord);
    // Each attempt reads the control afresh and decides again. The lambda refers to context and
    // stop in this coroutine's frame, which stays alive because publishing is awaited below.
    auto publishing = retryingConflicts(statusSaveAttempts, [&]() -> QCoro::Task<void> {
        auto fetching = transport_->fetch({CompanionRecordKey::control()}, stop);
        const Records records = co_await std::move(fetching);
        CompanionControl current = control(records);
        // An equal context needs no write and no new revision. This also ends a repeat whose
        // earlier save had landed after all.
        if (current.deviceContext == context) {
            refreshCache(records);
            co_return;
        }
        // Another phone's context is never replaced.
        if (current.deviceContext && current.deviceContext->client.id != context.client.id)
            fail(Transport::invalidRecord);
        current.deviceContext = context;
        current.revision = raised(current.revision);
        auto saving = save({versionedRecord(current, records)}, stop);
        co_await std::move(saving);
    });
    co_await std::move(publishing);
}

// Looks up the status of the Mac named in the QR and checks it against the nonce there. The
// account scope is read before and after the fetch, so a candidate is not built from records read
// across an account change.
QCoro::Task<CompanionPairingCandidate> CompanionSyncService::pairingCandidate(CompanionPairingQR qr,
                                                                              std::stop_token stop)
{
    auto asking = transport_->accountScope(stop);
    const QString scope = co_await std::move(asking);
    auto fetching = transport_->fetch({CompanionRecordKey::control(), CompanionRecordKey::status(qr.macID)}, stop);
    const Records records = co_await std::move(fetching);
    const std::optional<CompanionStatus> found = status(records);
    if (!found)
        refuse(Pairing::differentAccount);
    const std::optional<CompanionPairingChallenge>& challenge = found->pairingChallenge;
    // No challenge, another nonce and a challenge that no longer holds all give the same refusal.
    if (!challenge || challenge->nonce != qr.nonce || !challenge->isValid(clock_->now()))
        refuse(Pairing::expiredOrUsed);
    auto confirming = transport_->accountScope(stop);
    if (co_await std::move(confirming) != scope)
        fail(Transport::accountUnavailable);
    // The generation and the random operation ID are what approvePairing works with later: the
    // first shows whether the owner changed meanwhile, the second recognises this candidate's own
    // approval.
    co_return CompanionPairingCandidate{*found, control(records).ownerGeneration, scope, Uuid::random()};
}

// Finds the Mac offering a typed code by reading the change feed into a map of current statuses,
// then hands the one match to the QR overload, which does the final checks.
QCoro::Task<CompanionPairingCandidate> CompanionSyncService::pairingCandidate(QString code, std::stop_token stop)
{
    const std::optional<QString> canonical = CompanionPairingChallenge::normalizedCode(code);
    if (!canonical)
        refuse(Pairing::invalidCode);
    auto asking = transport_->accountScope(stop);
    const QString scope = co_await std::move(asking);

    // The whole feed from its start, kept apart from the store and its token.
    std::map<QUuid, CompanionStatus> statuses;
    std::optional<QByteArray> token;
    for (int page = 1;; ++page) {
        checkCancellation(stop);
        auto fetching = transport_->fetchChanges(token, stop);
        const CompanionTransportPage changes = co_await std::move(fetching);
        for (const CompanionVersionedRecord& record : changes.records()) {
            // Records of other kinds are passed over. A later status of the same Mac replaces the
            // earlier one, so only its newest challenge is compared.
            if (const auto* changed = record.value.as<CompanionStatus>())
                statuses.insert_or_assign(changed->macID, *changed);
        }
        const QString prefix = QStringLiteral("status-");
        for (const QString& key : changes.deletedKeys()) {
            if (!key.startsWith(prefix))
                continue;
            // The key is the prefix followed by the Mac's UUID; a rest that does not parse is
            // ignored. Without the erase, a deleted status could still match the code.
            if (const std::optional<QUuid> mac = Uuid::parse(QStringView(key).mid(prefix.size())))
                statuses.erase(*mac);
        }
        if (!changes.moreComing())
            break;
        // Asked only after moreComing, so a feed ending exactly on the last permitted page still
        // passes. A longer one fails, because a match on part of the feed could miss a second Mac
        // or a deletion.
        if (page == pairingFeedPageLimit)
            fail(Transport::temporarilyUnavailable);
        token = changes.token();
    }

    // The pointers lead into the map, which must not change from here on.
    std::vector<const CompanionStatus*> matches;
    for (const auto& [mac, offered] : statuses) {
        const std::optional<CompanionPairingChallenge>& challenge = offered.pairingChallenge;
        if (challenge && challenge->code == *canonical && challenge->isValid(clock_->now()))
            matches.push_back(&offered);
    }
    // Only valid challenges were collected: if two Macs show the same code and one challenge has
    // expired, the other is still a single match.
    if (matches.size() > 1)
        refuse(Pairing::ambiguousCode);
    if (matches.empty())
        refuse(Pairing::invalidCode);

    const CompanionStatus& match = *matches.front();
    CompanionPairingQR qr{match.macID, match.displayName.value_or(QStringLiteral("Mac")),
                          match.pairingChallenge->nonce};
    // The lookup fetches the status again, so a Mac that replaced its challenge since the feed was
    // read is refused there.
    auto finding = pairingCandidate(std::move(qr), stop);
    CompanionPairingCandidate candidate = co_await std::move(finding);
    // The lookup compares the scope only within its own run; this ties it to the scope from before
    // the feed.
    if (candidate.accountScope != scope)
        fail(Transport::accountUnavailable);
    co_return candidate;
}

// Makes the candidate's Mac the active one by saving control and status together. Each round
// fetches both records and repeats every check, so a retry never builds on records from the round
// before.
QCoro::Task<void> CompanionSyncService::approvePairing(CompanionPairingCandidate candidate,
                                                       std::optional<CompanionDeviceContext> deviceContext,
                                                       std::stop_token stop)
{
    const QUuid macID = candidate.status.macID;
    for (int attempt = 1;; ++attempt) {
        auto asking = transport_->accountScope(stop);
        if (co_await std::move(asking) != candidate.accountScope)
            fail(Transport::accountUnavailable);
        auto fetching = transport_->fetch({CompanionRecordKey::control(), CompanionRecordKey::status(macID)}, stop);
        const Records records = co_await std::move(fetching);
        CompanionControl current = control(records);
        std::optional<CompanionStatus> offered = status(records);
        if (!offered)
            refuse(Pairing::differentAccount);
        std::optional<CompanionPairingChallenge>& challenge = offered->pairingChallenge;

        // Recognises a save that landed although the call reported a failure. It must come before
        // the generation check: an approval expecting generation 4 has itself stored 5, and would
        // otherwise be refused as ownerChanged.
        const bool approvedBefore = current.pairingApproval
            && current.pairingApproval->operationID == candidate.operationID && current.activeMacID() == offered->macID
            && challenge && challenge->consumedBy == candidate.operationID;
        if (approvedBefore) {
            refreshCache(records);
            co_return;
        }
        if (current.ownerGeneration != candidate.expectedGeneration)
            refuse(Pairing::ownerChanged);
        const std::optional<CompanionPairingChallenge>& shown = candidate.status.pairingChallenge;
        if (!challenge || !shown || challenge->nonce != shown->nonce || !challenge->isValid(clock_->now()))
            refuse(Pairing::expiredOrUsed);
        // Keeps the increment below from overflowing, which is undefined for a signed integer.
        if (current.ownerGeneration == std::numeric_limits<qint64>::max())
            fail(Transport::invalidRecord);
        if (deviceContext) {
            if (!deviceContext->isValid())
                fail(Transport::invalidRecord);
            // Unlike publishDeviceContext, this replaces a stored context whatever its client.
            // Without a given context the stored one stays.
            current.deviceContext = *deviceContext;
        }

        current.selectedMacID = offered->macID;
        current.ownerGeneration += 1;
        current.pairingApproval
            = CompanionPairingApproval{offered->macID, current.ownerGeneration, candidate.operationID};
        current.revision = raised(current.revision);
        // The operation ID now stands in both the approval and the challenge, and approvedBefore
        // requires both.
        challenge->consumedBy = candidate.operationID;

        // The account may have changed during the fetch, so it is compared again before anything
        // is written.
        auto confirming = transport_->accountScope(stop);
        if (co_await std::move(confirming) != candidate.accountScope)
            fail(Transport::accountUnavailable);
        checkCancellation(stop);
        if (!candidateChallengeValid(candidate, clock_->now()))
            refuse(Pairing::expiredOrUsed);

        // The challenge may run out while the save waits: the transport asks once more, last thing.
        CompanionTransport::Check stillValid = [this, candidate, stop]() -> QCoro::Task<void> {
            checkCancellation(stop);
            if (!candidateChallengeValid(candidate, clock_->now()))
                refuse(Pairing::expiredOrUsed);
            co_return;
        };
        try {
            auto saving = transport_->save({versionedRecord(current, records), versionedRecord(*offered, records)},
                                           std::move(stillValid), stop);
            const Records saved = co_await std::move(saving);
            refreshCache(saved);
            co_return;
        } catch (const CompanionTransportFailure& failure) {
            // With a limit of 3, say, failures in rounds 1 and 2 are retried and the third is
            // passed on. Only the save is inside the try: a transport failure while fetching or
            // asking for the account ends the approval at once.
            if (!isRetriedApprovalFailure(failure) || attempt == pairingApprovalAttempts)
                throw;
        }
    }
}

}  // namespace pellora
