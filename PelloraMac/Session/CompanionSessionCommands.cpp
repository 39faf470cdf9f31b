/*
 * Carries out what the user asks of a companion session: retry, cancel, pair, switch automatic
 * mode, disconnect. Apart from pairing, a request is written as a command to the binding's local
 * store by a queue coroutine, and a sync round joined afterwards takes it further. The session's
 * epoch is copied before the first await and handed on with a failure, so an error from before an
 * account change can be told apart. The library hooks at the end work differently: they run
 * synchronously on local state and rebuild the summary snapshot from it.
 */
#include "PelloraMac/Session/CompanionSessionCommands.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/HostNameProvider.h"

#include <algorithm>

PELLORA_LOGGING_CATEGORY(lcPairing, "Companion")

namespace pellora {

// --- Retry ---

QCoro::Task<void> CompanionSessionCommands::carry(QCoro::Task<void> queuing, QUuid startEpoch)
{
    auto settling = settled(std::move(queuing));
    const Settled<void> queued = co_await std::move(settling);
    if (queued.error) {
        session_.rounds().reportFailure(queued.error, startEpoch);
        co_return;
    }
    auto joined = session_.rounds().joinRefresh();
    co_await std::move(joined);
}

QCoro::Task<void> CompanionSessionCommands::retry(CompanionJob job)
{
    requireMainThread("CompanionSession::retry");
    const auto self = session_.shared_from_this();
    // The job is the caller's copy and may be out of date. If request A failed and the bookmark
    // has since been retried as B, requestID() gives B, which differs from A, and nothing is
    // queued.
    if (job.state != CompanionJobState::failed || !job.input || session_.requestID(job.bookmarkID) != job.requestID
        || session_.busyIDs().contains(job.bookmarkID))
        co_return;
    const QUuid startEpoch = session_.epoch();
    const QUuid bookmarkID = job.bookmarkID;
    session_.insertBusyID(bookmarkID);
    // The bookmark stays busy through the queuing and the joined round, so a second retry of it
    // returns at the check above until then.
    const ScopeGuard done([this, bookmarkID] { session_.eraseBusyID(bookmarkID); });
    // A failure is dropped when cancelled or when the account changed meanwhile: the retry
    // belonged to the session's earlier life.
    auto carrying = carry(queueRetry(std::move(job)), startEpoch);
    co_await std::move(carrying);
}

QCoro::Task<void> CompanionSessionCommands::queueRetry(CompanionJob job)
{
    auto ensuring = session_.ensureBinding();
    const Binding binding = co_await std::move(ensuring);
    // The input is dereferenced unchecked because retry() lets only jobs with an input through.
    // The new job gets its own request id, and the command carries the failed one's id beside it.
    const CompanionJob retried = CompanionJob::make(Uuid::random(), *job.input, session_.environment().clock.now());
    binding.store->enqueue(retried.requestID, CompanionCommand::submit(retried, job.requestID));
    auto reloading = session_.reload(binding);
    co_await std::move(reloading);
}

// --- Pairing ---

QCoro::Task<void> CompanionSessionCommands::renewPairingStatus()
{
    requireMainThread("CompanionSession::renewPairingStatus");
    const auto self = session_.shared_from_this();
    if (!session_.worker().modelReady() || session_.isStopped()
        || session_.connectionState() != CompanionConnectionState::connected || session_.hasPendingControlCommand()
        || session_.isDisconnectingMac() || session_.isPreview())
        co_return;
    const QUuid startEpoch = session_.epoch();
    // Does not go through carry(): the control record is updated directly and no command is
    // queued, so no sync round has to follow.
    auto publishing = settled(publishPairingStatus(startEpoch));
    const Settled<void> published = co_await std::move(publishing);
    if (published.error) {
        qCInfo(lcPairing).noquote() << "pairing refused:" << TechnicalFailure::from(published.error).qualifiedName();
        session_.rounds().reportFailure(published.error, startEpoch);
    } else {
        qCInfo(lcPairing) << "pairing code published";
    }
}

QCoro::Task<void> CompanionSessionCommands::publishPairingStatus(QUuid startEpoch)
{
    auto ensuring = session_.ensureBinding();
    const Binding binding = co_await std::move(ensuring);
    std::optional<QString> name;
    if (session_.environment().hostName)
        name = session_.environment().hostName->displayName();
    const QString displayName = name && !name->isEmpty() ? *name : QStringLiteral("Mac");
    CompanionMacWorker& worker = session_.worker();
    auto publishing = binding.sync->updateControl(worker.macID(), displayName, worker.macState(), {});
    CompanionStatus status = co_await std::move(publishing);
    // The update has already been made; this decides only whether its answer is kept. The epoch
    // reveals an account change, isCurrent() a binding replaced meanwhile.
    if (session_.epoch() == startEpoch && session_.isCurrent(binding))
        session_.setPairingStatus(std::move(status));
}

// --- Rows ---

std::shared_ptr<CompanionSession> CompanionSessionCommands::session(const std::optional<QUuid>& clientDeviceID)
{
    requireMainThread("CompanionSession::session");
    if (clientDeviceID) {
        for (const auto& session : session_.macClientSessions()) {
            if (session->clientIdentity() && session->clientIdentity()->id == *clientDeviceID)
                return session;
        }
    }
    return session_.shared_from_this();
}

QCoro::Task<void> CompanionSessionCommands::cancel(QUuid bookmarkID)
{
    requireMainThread("CompanionSession::cancel");
    const auto self = session_.shared_from_this();
    const QUuid startEpoch = session_.epoch();
    // Absent equals absent: with nothing queued and nothing running, the worker is still stopped.
    CompanionMacWorker& worker = session_.worker();
    if (session_.requestID(bookmarkID) == worker.runningRequestID()) {
        const std::optional<CompanionClientIdentity>& identity = session_.clientIdentity();
        // A missing identity becomes nullopt and so equals a running client of nullopt. When the
        // shared worker is busy for phone B, a cancel on phone A compares unequal and leaves B's
        // work alone.
        const std::optional<QUuid> ownClient = identity ? std::optional<QUuid>(identity->id) : std::nullopt;
        // A shared worker may be working for another phone.
        if (!session_.sharesWorker() || worker.runningClientDeviceID() == ownClient)
            worker.cancelCurrentWork();
    }
    auto carrying = carry(queueCancel(bookmarkID), startEpoch);
    co_await std::move(carrying);
}

QCoro::Task<void> CompanionSessionCommands::queueCancel(QUuid bookmarkID)
{
    // Local clean-up comes first and needs no binding, only a known scope, so it holds even if
    // ensureBinding() throws.
    willDeleteBookmark(bookmarkID);
    auto ensuring = session_.ensureBinding();
    const Binding binding = co_await std::move(ensuring);
    if (const std::optional<SharedCompanionStore>& intakeStore = session_.intakeStore()) {
        const std::vector<ShareCompanionIntake> received = session_.receivedIntakes();
        for (const ShareCompanionIntake& intake : received) {
            if (intake.bookmarkID() != bookmarkID)
                continue;
            intakeStore->enqueue(intake);
            intakeStore->markCancelled(intake.id(), binding.scope);
        }
    }
    // Looked up after the await, so a request that became current meanwhile is the one cancelled.
    // Without a request no command is queued, and carry() still joins a round.
    if (const std::optional<QUuid> request = session_.requestID(bookmarkID)) {
        binding.store->enqueue(Uuid::random(), CompanionCommand::cancel(bookmarkID, *request));
        auto reloading = session_.reload(binding);
        co_await std::move(reloading);
    }
}

// --- Automatic mode and disconnect ---

void CompanionSessionCommands::clearShareSettings()
{
    // Callers check first that an intake store exists. Saving default settings also replaces the
    // saved account scope, which hookScope() falls back on.
    session_.intakeStore()->saveSettings(ShareCompanionSettings{});
}

QCoro::Task<void> CompanionSessionCommands::setAutomatic(bool enabled)
{
    requireMainThread("CompanionSession::setAutomatic");
    const auto self = session_.shared_from_this();
    // Off holds at once and is never undone here; on follows the control record again.
    session_.setAutomaticOverride(enabled ? std::optional<bool>() : std::optional<bool>(false));
    const QUuid startEpoch = session_.epoch();
    auto carrying = carry(queueAutomatic(enabled), startEpoch);
    co_await std::move(carrying);
}

QCoro::Task<void> CompanionSessionCommands::queueAutomatic(bool enabled)
{
    // Must be read before clearShareSettings(): without a binding the scope comes from the very
    // settings that call resets, and the invalidation below would have no scope to work on.
    const std::optional<QString> scope = hookScope();
    if (session_.intakeStore())
        clearShareSettings();
    // Switching off acts locally before the first await, so it holds even when no binding can be
    // made; switching on waits for the binding.
    if (!enabled) {
        if (session_.binding() && session_.binding()->intake)
            session_.binding()->intake->setLocallyEnabled(false);
        if (scope) {
            session_.invalidateSourceScopes({*scope});
            (void)session_.handoffStore(*scope);
        }
        session_.invalidateSourceHandoffs();
    }
    auto ensuring = session_.ensureBinding();
    const Binding binding = co_await std::move(ensuring);
    // For off this repeats the step above, because ensureBinding() may return a different binding;
    // for on it is the only place the intake is switched.
    if (binding.intake)
        binding.intake->setLocallyEnabled(enabled);
    const qint64 revision = session_.cache().control ? session_.cache().control->revision : 0;
    binding.store->enqueue(Uuid::random(), CompanionCommand::SetAutomatic{enabled, revision});
    auto reloading = session_.reload(binding);
    co_await std::move(reloading);
}

QCoro::Task<void> CompanionSessionCommands::disconnectMac()
{
    requireMainThread("CompanionSession::disconnectMac");
    const auto self = session_.shared_from_this();
    if (session_.isStopped() || session_.isPreview() || session_.isDisconnectingMac())
        co_return;
    // A phone session with a disconnect already queued reports no selected Mac, so a repeated call
    // ends here, as does one for a phone that selected another Mac.
    const std::optional<QUuid> selected = session_.selectedMacID();
    if (!selected || *selected != session_.worker().macID())
        co_return;
    if (!session_.isPrimary() && (!session_.sharesWorker() || session_.drivesWorker())) {
        session_.worker().setDisconnectPending(true);
        session_.worker().cancelCurrentWork();
    }
    session_.setIsDisconnectingMac(true);
    bool queued = false;
    const QUuid startEpoch = session_.epoch();
    // Read before the awaits, so the command names the generation the user acted on: with 4 cached
    // now, it carries 4 even if a reload brings 5 before it is queued.
    const qint64 generation = session_.cache().control ? session_.cache().control->ownerGeneration : 0;
    // Declared after `queued`, so it is destroyed first and can still read the flag on each way
    // out, including the early co_return.
    const ScopeGuard finished([this, &queued] { finishDisconnect(queued); });
    auto queuing = settled(queueDisconnect(startEpoch, generation));
    const Settled<void> outcome = co_await std::move(queuing);
    if (outcome.error) {
        session_.rounds().reportFailure(outcome.error, startEpoch);
        co_return;
    }
    queued = true;
    // A running round may have synced before the command was queued: one more carries it.
    const bool wasRunning = session_.refreshTask().has_value();
    auto joined = session_.rounds().joinRefresh();
    co_await std::move(joined);
    // The first join may only have waited for the round already running; if none was running, it
    // was enough. After a halt or an account change the command belongs to the session's earlier
    // life and no further round is joined.
    if (wasRunning && session_.epoch() == startEpoch && !session_.isStopped()) {
        auto rejoined = session_.rounds().joinRefresh();
        co_await std::move(rejoined);
    }
}

QCoro::Task<void> CompanionSessionCommands::queueDisconnect(QUuid startEpoch, qint64 generation)
{
    if (session_.intakeStore())
        clearShareSettings();
    if (session_.binding() && session_.binding()->intake)
        session_.binding()->intake->setLocallyEnabled(false);
    auto ensuring = session_.ensureBinding();
    const Binding binding = co_await std::move(ensuring);
    // A generation read under the old account must not be queued in the new one's store.
    // Cancellation is not reported, so the user sees no error for it.
    if (session_.epoch() != startEpoch)
        throw CancellationError();
    binding.store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{session_.worker().macID(), generation});
    auto reloading = session_.reload(binding);
    co_await std::move(reloading);
}

void CompanionSessionCommands::finishDisconnect(bool queued)
{
    session_.setIsDisconnectingMac(false);
    if (!queued || session_.isPrimary())
        return;
    // The shared worker belongs to whichever phone session drives it now.
    if (session_.sharesWorker() && !session_.drivesWorker())
        return;
    // Asked again after the rounds: once no disconnect is pending the worker is released, while a
    // command still queued keeps it held back.
    const bool pendingDisconnect = session_.hasPendingDisconnect();
    session_.worker().setDisconnectPending(pendingDisconnect);
    if (pendingDisconnect)
        session_.worker().cancelCurrentWork();
}

// --- Library hooks ---

std::optional<QString> CompanionSessionCommands::hookScope() const
{
    // The binding's scope takes precedence over the saved one. With neither, the result is empty
    // and willDeleteBookmark() changes nothing.
    if (session_.binding())
        return session_.binding()->scope;
    if (session_.intakeStore())
        return session_.intakeStore()->loadSettings().accountScope;
    return std::nullopt;
}

void CompanionSessionCommands::rebuildSummarySnapshot(const std::optional<QString>& scope)
{
    // Built from the session's fields as they are now, so callers store new intake entries before
    // calling. Without a binding the alias list is empty.
    session_.setSummarySnapshot(CompanionSummarySnapshot(
        session_.cache(), session_.pending(), session_.summaryPreferences(),
        session_.binding() ? session_.binding()->aliases->entries() : std::vector<CompanionBookmarkAlias>(),
        session_.intakeEntries(), scope));
}

void CompanionSessionCommands::willDeleteBookmark(const QUuid& bookmarkID)
{
    requireMainThread("CompanionSession::willDeleteBookmark");
    if (session_.isPreview())
        return;
    const std::optional<QString> scope = hookScope();
    if (!scope)
        return;
    session_.handoffStore(*scope)->removeBookmark(bookmarkID);
    if (session_.intakeStore())
        session_.intakeStore()->cancelEntries(bookmarkID, *scope);
    session_.setIntakeEntries(session_.intakeStore() ? session_.intakeStore()->entries(*scope)
                                                     : std::vector<SharedCompanionStore::Entry>());
    rebuildSummarySnapshot(scope);
}

bool CompanionSessionCommands::applyBookmarkMerge(const SyncedBookmarkMergeResult& result,
                                                  const QList<SyncedBookmarkRecord>& records)
{
    requireMainThread("CompanionSession::applyBookmarkMerge");
    if (session_.isPreview())
        return true;
    // Without a completed round the cache may not know the group's requests yet; the round that
    // completes releases the deferral.
    if (!session_.binding() || !session_.lastSync()) {
        // False means deferred, with nothing recorded; true covers both a recorded merge and one
        // that needs no record.
        session_.setHasDeferredMerge(true);
        return false;
    }
    const Binding binding = *session_.binding();
    if (binding.intake) {
        const SharedCompanionStore& store = binding.intake->store();
        // Stays empty when the cache has no head for the surviving bookmark; otherwise it is that
        // bookmark's current request.
        std::optional<QUuid> expectedHead;
        const auto head = std::find_if(session_.cache().heads.begin(), session_.cache().heads.end(),
                                       [&](const CompanionHead& h) { return h.bookmarkID == result.survivingID; });
        if (head != session_.cache().heads.end())
            expectedHead = head->currentRequestID;
        for (const QUuid& discarded : result.discardedIDs)
            store.recordCanonicalMerge(result.survivingID, discarded, binding.scope, expectedHead);
        // Reconciling follows the recording of all discarded ids and precedes the read-back, so
        // the snapshot shows the merged entries.
        binding.intake->reconcileEntries(session_.cache(), session_.pending());
        session_.setIntakeEntries(store.entries(binding.scope));
        rebuildSummarySnapshot(binding.scope);
    }

    const std::vector<CompanionBookmarkAlias>& aliases = binding.aliases->entries();
    // Aliases are involved when a record carries a companion fingerprint or is already the
    // canonical bookmark of an earlier merge. Two plain bookmarks with neither return true below
    // without a new alias.
    const bool touchesCompanion = std::any_of(records.begin(), records.end(), [&](const SyncedBookmarkRecord& record) {
        return record.companionInputFingerprint
            || std::any_of(aliases.begin(), aliases.end(),
                           [&](const CompanionBookmarkAlias& alias) { return alias.canonicalID == record.id; });
    });
    if (!touchesCompanion)
        return true;
    // Holds discarded records only. With A surviving, B discarded with fingerprint "f1" and C
    // discarded without one, the map gets B with "f1" and C with an empty string, so C is still
    // recorded as merged.
    std::map<QUuid, QString> sources;
    for (const SyncedBookmarkRecord& record : records) {
        if (result.discardedIDs.contains(record.id))
            sources.emplace(record.id, record.companionInputFingerprint.value_or(QString()));
    }
    binding.aliases->recordMerge(result.survivingID, sources, session_.cache(), session_.pending());
    // Needed even if the intake branch has already rebuilt the snapshot, because the new aliases
    // exist only from here on.
    rebuildSummarySnapshot(binding.scope);
    return true;
}

}  // namespace pellora
