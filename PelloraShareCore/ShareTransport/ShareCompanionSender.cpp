/*
 * Submits waiting intakes through the transport and writes each outcome back to the store. The
 * store is asked again around each await, because entries, settings and the account may change
 * while a call is suspended. Intakes go one at a time, so a failure leaves later ones untouched
 * and pending for another run. The status query reads the same store and does not contact the
 * transport.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"

#include "PelloraShareCore/ShareTransport/ShareCompanionTransportFailure.h"
#include "platform/foundation/Cancellation.h"

#include <algorithm>

namespace pellora {

namespace {

using Case = ShareCompanionTransportFailure::Case;

[[noreturn]] void fail(Case value)
{
    throw ShareCompanionTransportFailure(value);
}

}  // namespace

bool ShareCompanionSender::isStillDue(const QUuid& intakeID) const
{
    const std::vector<ShareCompanionIntake> pending = store.pendingIntakes(expectedScope, clock->now());
    return std::any_of(pending.begin(), pending.end(),
                       [&](const ShareCompanionIntake& intake) { return intake.id() == intakeID; });
}

std::optional<ShareCompanionSendStatus> ShareCompanionSender::status(const QUuid& bookmarkID) const
{
    const ShareCompanionSettings settings = store.loadSettings();
    // An absent pairing approval counts as not approved. Unless all these settings hold, even a
    // bookmark already sent shows no state.
    if (settings.accountScope != expectedScope || !settings.automaticEnabled
        || !settings.pairingApproved.value_or(false) || !settings.selectedMacID || !settings.selectedMacSupportsIntake)
        return std::nullopt;
    for (const SharedCompanionStore::Entry& entry : store.entries(expectedScope)) {
        if (entry.bookmarkID != bookmarkID || entry.status != SharedCompanionStore::Status::sent)
            continue;
        // The comparison is strict, so an entry exactly expiryAge old no longer counts.
        if (!(entry.createdAt.addingSeconds(SharedCompanionStore::expiryAge) > clock->now()))
            continue;
        // A settings revision that is absent counts as -1: no stored entry is below it.
        if (settings.automaticSince && entry.automaticSince == *settings.automaticSince
            && entry.controlRevision <= settings.controlRevision.value_or(-1))
            return ShareCompanionSendStatus::sent;
    }
    const std::vector<ShareCompanionIntake> pending = store.pendingIntakes(expectedScope, clock->now());
    if (std::any_of(pending.begin(), pending.end(),
                    [&](const ShareCompanionIntake& intake) { return intake.bookmarkID() == bookmarkID; }))
        return ShareCompanionSendStatus::pending;
    return std::nullopt;
}

QCoro::Task<void> ShareCompanionSender::sendPending(std::optional<QUuid> bookmarkID, std::stop_token stop) const
{
    checkCancellation(stop);
    // Runs before the list is read, so entries that are too old are marked in the store.
    store.expireEntries(clock->now());
    std::vector<ShareCompanionIntake> pending = store.pendingIntakes(expectedScope, clock->now());
    if (bookmarkID)
        std::erase_if(pending, [&](const ShareCompanionIntake& intake) { return intake.bookmarkID() != *bookmarkID; });

    for (const ShareCompanionIntake& intake : pending) {
        checkCancellation(stop);
        auto asking = transport->accountScope(stop);
        if (co_await std::move(asking) != expectedScope)
            fail(Case::accountUnavailable);
        if (!isStillDue(intake.id()))
            continue;
        const QUuid id = intake.id();
        // The transport calls this during the submission, so it captures the identifier by value
        // and reads the store afresh.
        auto submitting = transport->submit(
            intake, [this, id] { return isStillDue(id); }, stop);
        const ShareCompanionSubmission submission = co_await std::move(submitting);
        // Stopping here records no outcome, so the entry remains pending and a later run can take
        // it up again.
        checkCancellation(stop);
        // Asked a second time because the account may have switched during the submission, and the
        // outcome must not be recorded for the wrong scope.
        auto confirming = transport->accountScope(stop);
        if (co_await std::move(confirming) != expectedScope)
            fail(Case::accountUnavailable);
        // An entry cancelled or expired while the submission ran keeps that status.
        if (!isStillDue(id))
            continue;

        const QString digest = intake.digest();
        if (submission.isAccepted()) {
            store.markSent(id, digest, expectedScope);
            continue;
        }
        // A submission that is not accepted holds a terminal, so the dereference is valid.
        const ShareCompanionTerminal& terminal = *submission.terminal();
        if (terminal.intakeID != id || terminal.digest != digest)
            fail(Case::identityConflict);
        if (terminal.reason == ShareCompanionTerminal::Reason::cancelled)
            store.markCancelled(id, expectedScope);
        else
            store.markCompleted(id, expectedScope);
    }
}

}  // namespace pellora
