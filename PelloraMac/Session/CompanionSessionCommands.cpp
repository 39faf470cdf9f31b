#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/HostNameProvider.h"

#include <algorithm>

namespace pellora {

void CompanionSession::reportFailure(const std::exception_ptr& error, const QUuid& startEpoch)
{
    // A failure of the session's earlier life must not reset or relabel the new one.
    if (!isCancellation(error) && epoch_ == startEpoch)
        handleFailure(error);
}

QCoro::Task<void> CompanionSession::joinRefresh()
{
    const Task round = refresh();
    auto joined = round.finished();
    co_await std::move(joined);
}

// --- Pairing ---

QCoro::Task<void> CompanionSession::renewPairingStatus()
{
    requireMainThread("CompanionSession::renewPairingStatus");
    const auto self = shared_from_this();
    if (!worker_->modelReady() || isStopped_ || connectionState_ != CompanionConnectionState::connected
        || hasPendingControlCommand() || isDisconnectingMac_ || isPreview_)
        co_return;
    const QUuid startEpoch = epoch_;
    try {
        auto ensuring = ensureBinding();
        const Binding binding = co_await std::move(ensuring);
        std::optional<QString> name;
        if (environment_->hostName)
            name = environment_->hostName->displayName();
        const QString displayName = name && !name->isEmpty() ? *name : QStringLiteral("Mac");
        auto publishing = binding.sync->updateControl(worker_->macID(), displayName, worker_->macState(), {});
        CompanionStatus status = co_await std::move(publishing);
        if (epoch_ == startEpoch && binding_ && binding_->id == binding.id)
            setPairingStatus(std::move(status));
    } catch (...) {
        reportFailure(std::current_exception(), startEpoch);
    }
}

// --- Rows ---

std::shared_ptr<CompanionSession> CompanionSession::session(const std::optional<QUuid>& clientDeviceID)
{
    requireMainThread("CompanionSession::session");
    if (clientDeviceID) {
        for (const auto& session : macClientSessions_) {
            if (session->clientIdentity_ && session->clientIdentity_->id == *clientDeviceID)
                return session;
        }
    }
    return shared_from_this();
}

QCoro::Task<void> CompanionSession::cancel(QUuid bookmarkID)
{
    requireMainThread("CompanionSession::cancel");
    const auto self = shared_from_this();
    const QUuid startEpoch = epoch_;
    // Absent equals absent: with nothing queued and nothing running, the worker is still stopped.
    if (requestID(bookmarkID) == worker_->runningRequestID()) {
        const std::optional<QUuid> ownClient
            = clientIdentity_ ? std::optional<QUuid>(clientIdentity_->id) : std::nullopt;
        // A shared worker may be working for another phone.
        if (!sharesWorker_ || worker_->runningClientDeviceID() == ownClient)
            worker_->cancelCurrentWork();
    }
    try {
        willDeleteBookmark(bookmarkID);
        auto ensuring = ensureBinding();
        const Binding binding = co_await std::move(ensuring);
        if (intakeStore_) {
            const std::vector<ShareCompanionIntake> received = receivedIntakes_;
            for (const ShareCompanionIntake& intake : received) {
                if (intake.bookmarkID() != bookmarkID)
                    continue;
                intakeStore_->enqueue(intake);
                intakeStore_->markCancelled(intake.id(), binding.scope);
            }
        }
        if (const std::optional<QUuid> request = requestID(bookmarkID)) {
            binding.store->enqueue(Uuid::random(), CompanionCommand::cancel(bookmarkID, *request));
            auto reloading = reload(binding);
            co_await std::move(reloading);
        }
    } catch (...) {
        reportFailure(std::current_exception(), startEpoch);
        co_return;
    }
    auto joined = joinRefresh();
    co_await std::move(joined);
}

// --- Automatic mode and disconnect ---

void CompanionSession::clearShareSettings()
{
    intakeStore_->saveSettings(ShareCompanionSettings{});
}

QCoro::Task<void> CompanionSession::setAutomatic(bool enabled)
{
    requireMainThread("CompanionSession::setAutomatic");
    const auto self = shared_from_this();
    // Off holds at once and is never undone here; on follows the control record again.
    assign(automaticOverride_, enabled ? std::optional<bool>() : std::optional<bool>(false),
           &CompanionSession::automaticOverrideChanged);
    const QUuid startEpoch = epoch_;
    try {
        const std::optional<QString> scope = hookScope();
        if (intakeStore_)
            clearShareSettings();
        if (!enabled) {
            if (binding_ && binding_->intake)
                binding_->intake->setLocallyEnabled(false);
            if (scope) {
                edit(
                    invalidatedSourceScopes_, [&](auto& set) { set.insert(*scope); },
                    &CompanionSession::invalidatedSourceScopesChanged);
                (void)handoffStore(*scope);
            }
            invalidateSourceHandoffs();
        }
        auto ensuring = ensureBinding();
        const Binding binding = co_await std::move(ensuring);
        if (binding.intake)
            binding.intake->setLocallyEnabled(enabled);
        const qint64 revision = cache_.control ? cache_.control->revision : 0;
        binding.store->enqueue(Uuid::random(), CompanionCommand::SetAutomatic{enabled, revision});
        auto reloading = reload(binding);
        co_await std::move(reloading);
    } catch (...) {
        reportFailure(std::current_exception(), startEpoch);
        co_return;
    }
    auto joined = joinRefresh();
    co_await std::move(joined);
}

QCoro::Task<void> CompanionSession::disconnectMac()
{
    requireMainThread("CompanionSession::disconnectMac");
    const auto self = shared_from_this();
    if (isStopped_ || isPreview_ || isDisconnectingMac_)
        co_return;
    const std::optional<QUuid> selected = selectedMacID();
    if (!selected || *selected != worker_->macID())
        co_return;
    if (!isPrimary() && (!sharesWorker_ || drivesWorker_)) {
        worker_->setDisconnectPending(true);
        worker_->cancelCurrentWork();
    }
    assign(isDisconnectingMac_, true, &CompanionSession::isDisconnectingMacChanged);
    bool queued = false;
    const QUuid startEpoch = epoch_;
    const qint64 generation = cache_.control ? cache_.control->ownerGeneration : 0;
    const ScopeGuard finished([this, &queued] { finishDisconnect(queued); });
    try {
        if (intakeStore_)
            clearShareSettings();
        if (binding_ && binding_->intake)
            binding_->intake->setLocallyEnabled(false);
        auto ensuring = ensureBinding();
        const Binding binding = co_await std::move(ensuring);
        if (epoch_ != startEpoch)
            throw CancellationError();
        binding.store->enqueue(Uuid::random(), CompanionCommand::DisconnectMac{worker_->macID(), generation});
        auto reloading = reload(binding);
        co_await std::move(reloading);
        queued = true;
    } catch (...) {
        reportFailure(std::current_exception(), startEpoch);
        co_return;
    }
    // A running round may have synced before the command was queued: one more carries it.
    const bool wasRunning = refreshTask_.has_value();
    auto joined = joinRefresh();
    co_await std::move(joined);
    if (wasRunning && epoch_ == startEpoch && !isStopped_) {
        auto rejoined = joinRefresh();
        co_await std::move(rejoined);
    }
}

void CompanionSession::finishDisconnect(bool queued)
{
    assign(isDisconnectingMac_, false, &CompanionSession::isDisconnectingMacChanged);
    if (!queued || isPrimary())
        return;
    // The shared worker belongs to whichever phone session drives it now.
    if (sharesWorker_ && !drivesWorker_)
        return;
    const bool pendingDisconnect = hasPendingDisconnect();
    worker_->setDisconnectPending(pendingDisconnect);
    if (pendingDisconnect)
        worker_->cancelCurrentWork();
}

// --- Device context ---

std::optional<CompanionDeviceContext> CompanionSession::currentDeviceContext() const
{
    requireMainThread("CompanionSession::currentDeviceContext");
    if (connectionFactory_ || isPreview_)
        return std::nullopt;
    if (!deviceContextProvider_)
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
    CompanionDeviceContext context = deviceContextProvider_();
    if (!context.isValid() || !clientIdentity_ || context.client.id != clientIdentity_->id)
        throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
    return context;
}

CompanionInput CompanionSession::addressedInput(CompanionInput input) const
{
    std::optional<CompanionDeviceContext> context = currentDeviceContext();
    if (!context)
        return input;
    input.deviceContext = std::move(context);
    input.targetMacID = cache_.control ? cache_.control->activeMacID() : std::nullopt;
    input.ownerGeneration = cache_.control ? std::optional<qint64>(cache_.control->ownerGeneration) : std::nullopt;
    return input;
}

// --- Library hooks ---

std::optional<QString> CompanionSession::hookScope() const
{
    if (binding_)
        return binding_->scope;
    if (intakeStore_)
        return intakeStore_->loadSettings().accountScope;
    return std::nullopt;
}

void CompanionSession::rebuildSummarySnapshot(const std::optional<QString>& scope)
{
    assignAlways(
        summarySnapshot_,
        CompanionSummarySnapshot(cache_, pending_, summaryPreferences_,
                                 binding_ ? binding_->aliases->entries() : std::vector<CompanionBookmarkAlias>(),
                                 intakeEntries_, scope),
        &CompanionSession::summarySnapshotChanged);
}

void CompanionSession::willDeleteBookmark(const QUuid& bookmarkID)
{
    requireMainThread("CompanionSession::willDeleteBookmark");
    if (isPreview_)
        return;
    const std::optional<QString> scope = hookScope();
    if (!scope)
        return;
    handoffStore(*scope)->removeBookmark(bookmarkID);
    if (intakeStore_)
        intakeStore_->cancelEntries(bookmarkID, *scope);
    assign(intakeEntries_, intakeStore_ ? intakeStore_->entries(*scope) : std::vector<SharedCompanionStore::Entry>(),
           &CompanionSession::intakeEntriesChanged);
    rebuildSummarySnapshot(scope);
}

bool CompanionSession::applyBookmarkMerge(const SyncedBookmarkMergeResult& result,
                                          const QList<SyncedBookmarkRecord>& records)
{
    requireMainThread("CompanionSession::applyBookmarkMerge");
    if (isPreview_)
        return true;
    // Without a completed round the cache may not know the group's requests yet; the round that
    // completes releases the deferral.
    if (!binding_ || !lastSync_) {
        assign(hasDeferredMerge_, true, &CompanionSession::hasDeferredMergeChanged);
        return false;
    }
    const Binding binding = *binding_;
    if (binding.intake) {
        const SharedCompanionStore& store = binding.intake->store();
        std::optional<QUuid> expectedHead;
        const auto head = std::find_if(cache_.heads.begin(), cache_.heads.end(),
                                       [&](const CompanionHead& h) { return h.bookmarkID == result.survivingID; });
        if (head != cache_.heads.end())
            expectedHead = head->currentRequestID;
        for (const QUuid& discarded : result.discardedIDs)
            store.recordCanonicalMerge(result.survivingID, discarded, binding.scope, expectedHead);
        binding.intake->reconcileEntries(cache_, pending_);
        assign(intakeEntries_, store.entries(binding.scope), &CompanionSession::intakeEntriesChanged);
        rebuildSummarySnapshot(binding.scope);
    }

    const std::vector<CompanionBookmarkAlias>& aliases = binding.aliases->entries();
    const bool touchesCompanion = std::any_of(records.begin(), records.end(), [&](const SyncedBookmarkRecord& record) {
        return record.companionInputFingerprint
            || std::any_of(aliases.begin(), aliases.end(),
                           [&](const CompanionBookmarkAlias& alias) { return alias.canonicalID == record.id; });
    });
    if (!touchesCompanion)
        return true;
    std::map<QUuid, QString> sources;
    for (const SyncedBookmarkRecord& record : records) {
        if (result.discardedIDs.contains(record.id))
            sources.emplace(record.id, record.companionInputFingerprint.value_or(QString()));
    }
    binding.aliases->recordMerge(result.survivingID, sources, cache_, pending_);
    rebuildSummarySnapshot(binding.scope);
    return true;
}

}  // namespace pellora
