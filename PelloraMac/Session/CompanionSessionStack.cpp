#include "PelloraKit/CompanionIntake/CompanionIntakeAcquirer.h"
#include "PelloraKit/CompanionStores/CompanionRequestTitleStore.h"
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/HttpPageFetcher.h"
#include "PelloraKit/Extraction/ReadabilityContentExtractor.h"
#include "PelloraKit/Extraction/WebViewReadabilityEngine.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionChangeStore.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <variant>

namespace pellora {

QString CompanionSession::sessionFolder() const
{
    const QString root = environment_->companionDirectory();
    if (!clientDeviceIDOverride_)
        return root + QStringLiteral("/Registry");
    return root + QLatin1Char('/') + Uuid::text(*clientDeviceIDOverride_);
}

QCoro::Task<CompanionSession::Binding> CompanionSession::ensureBinding(std::stop_token stop)
{
    requireMainThread("CompanionSession::ensureBinding");
    const auto self = shared_from_this();
    if (isStopped_ || isPreview_)
        throw CancellationError();
    if (binding_)
        co_return Binding(*binding_);
    const QUuid startEpoch = epoch_;

    std::optional<Connection> connection;
    QString scope;
    if (connectionFactory_) {
        const ConnectionFactory factory = connectionFactory_;
        auto connecting = factory(stop);
        connection = co_await std::move(connecting);
        scope = connection->scope;
    } else {
        const std::shared_ptr<CompanionSessionConnector> connector = environment_->connector;
        auto querying = connector->currentAccountScope(stop);
        scope = co_await std::move(querying);
    }
    checkCancellation(stop);
    if (epoch_ != startEpoch)
        throw CancellationError();
    if (binding_)
        co_return Binding(*binding_);

    purgeOtherAccountHandoffs(scope);
    Binding binding;
    if (connection) {
        binding.scope = scope;
        binding.transport = connection->transport;
        binding.store = connection->store;
        binding.aliases = connection->aliases;
        binding.sync = connection->sync;
        binding.intake = connection->intake;
    } else {
        binding = buildDefaultBinding(scope);
    }
    binding.id = Uuid::random();
    binding.statusPublisher = std::make_shared<CompanionStatusPublisher>(environment_->clock);
    if (automaticOverride_ && binding.intake)
        binding.intake->setLocallyEnabled(*automaticOverride_);
    setBinding(binding);

    if (!connection)
        binding.store->expireJobs(environment_->clock.now());
    auto loading = reload(binding);
    co_await std::move(loading);
    co_return binding;
}

CompanionSession::Binding CompanionSession::buildDefaultBinding(const QString& scope)
{
    CompanionSessionConnector& connector = *environment_->connector;
    const QString folder = sessionFolder();
    Binding binding;
    binding.scope = scope;
    binding.store = std::make_shared<CompanionLocalStore>(folder, scope);
    binding.transport = connector.makeTransport(scope, clientDeviceIDOverride_);
    binding.aliases = std::make_shared<CompanionAliasStore>(folder, scope);
    binding.sync = connector.makeSyncService(*binding.transport, *binding.store);
    if (intakeStore_ && clientDeviceIDOverride_) {
        ShareCompanionChangeStore changes(folder + QStringLiteral("/Intake"), scope);
        binding.intake = std::make_shared<CompanionIntakeCoordinator>(
            *intakeStore_, std::move(changes), connector.makeIntakeTransport(scope, clientDeviceIDOverride_),
            *binding.sync, scope, environment_->acquire, environment_->monotonicClock);
    }
    return binding;
}

QCoro::Task<void> CompanionSession::reload(Binding binding)
{
    requireMainThread("CompanionSession::reload");
    const QUuid revision = Uuid::random();
    assign(reloadRevision_, revision, &CompanionSession::reloadRevisionChanged);
    // The stores answer synchronously: the three reads are one state.
    const CompanionCachedPage page = binding.store->cache();
    const std::vector<CompanionOutboxEntry> outbox = binding.store->outbox();
    const std::map<QUuid, bool> preferences = binding.store->prefersRegular();
    if (!binding_ || binding_->id != binding.id)
        co_return;
    if (reloadRevision_ != revision)
        co_return;

    binding.aliases->refreshRetainedResults(page, outbox);

    bool disconnecting = isDisconnectingMac_;
    for (const CompanionOutboxEntry& entry : outbox) {
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(entry.command.value()))
            disconnecting = true;
    }
    // The worker keeps one observed control: only the session it runs for passes its own.
    if (!isPrimary() && touchesWorker()) {
        worker_->setDisconnectPending(disconnecting);
        if (disconnecting)
            worker_->cancelCurrentWork();
        worker_->observeControl(disconnecting ? std::nullopt : page.control);
    }

    if (pairingStatus_
        && !(pairingStatus_->pairingChallenge && pairingStatus_->pairingChallenge->isValid(environment_->clock.now())))
        setPairingStatus(std::nullopt);

    if (page.control && page.control->deviceContext) {
        const CompanionClientIdentity& client = page.control->deviceContext->client;
        // A control naming another phone must not retarget this phone's folders and lookups.
        if (!clientDeviceIDOverride_ || client.id == *clientDeviceIDOverride_)
            assign(clientIdentity_, std::optional<CompanionClientIdentity>(client),
                   &CompanionSession::clientIdentityChanged);
    }

    assign(cache_, page, &CompanionSession::cacheChanged);
    assign(pending_, outbox, &CompanionSession::pendingChanged);
    assign(summaryPreferences_, preferences, &CompanionSession::summaryPreferencesChanged);

    if (binding.intake) {
        CompanionIntakeCoordinator& intake = *binding.intake;
        assign(intakeEntries_, intake.store().entries(binding.scope), &CompanionSession::intakeEntriesChanged);
        assign(receivedIntakes_, intake.changes().snapshot().intakes, &CompanionSession::receivedIntakesChanged);
        const std::optional<QUuid> activeMac = page.control ? page.control->activeMacID() : std::nullopt;
        intake.updateSettings(page.control, outbox, intake.hasPublishedCapability(activeMac));
    } else {
        assign(intakeEntries_, {}, &CompanionSession::intakeEntriesChanged);
        assign(receivedIntakes_, {}, &CompanionSession::receivedIntakesChanged);
    }

    assignAlways(
        summarySnapshot_,
        CompanionSummarySnapshot(page, outbox, preferences, binding.aliases->entries(), intakeEntries_, binding.scope),
        &CompanionSession::summarySnapshotChanged);

    if (clientDeviceIDOverride_) {
        const CompanionRequestTitleStore titles(sessionFolder(), binding.scope);
        assign(articleTitles_, titles.refresh(page.jobs, receivedIntakes_), &CompanionSession::articleTitlesChanged);
    }
}

QCoro::Task<CompanionIntakeSource> CompanionSession::acquireIntakeSource(ShareCompanionIntake intake,
                                                                         std::stop_token stop)
{
    const auto diagnostics = std::make_shared<NoopProcessingDiagnosticsRecorder>();
    CompanionIntakeAcquirer acquirer{
        std::make_shared<HttpPageFetcher>(diagnostics),
        std::make_shared<ReadabilityContentExtractor>(
            std::make_shared<WebViewReadabilityEngine>(std::chrono::seconds(5)), diagnostics),
    };
    auto acquiring = acquirer.acquire(std::move(intake), stop);
    co_return co_await std::move(acquiring);
}

// --- Hand-off stores ---

QString CompanionSession::handoffBaseDirectory() const
{
    if (!connectionFactory_ && clientIdentity_)
        return handoffDirectory_ + QLatin1Char('/') + Uuid::text(clientIdentity_->id);
    return handoffDirectory_;
}

std::shared_ptr<CompanionSourceHandoffStore> CompanionSession::handoffStore(const QString& scope)
{
    requireMainThread("CompanionSession::handoffStore");
    if (const auto found = handoffStores_.find(scope); found != handoffStores_.end())
        return found->second;
    auto store = std::make_shared<CompanionSourceHandoffStore>(handoffBaseDirectory(), scope);
    edit(
        handoffStores_, [&](auto& stores) { stores.emplace(scope, store); }, &CompanionSession::handoffStoresChanged);
    return store;
}

void CompanionSession::purgeOtherAccountHandoffs(const QString& scope)
{
    CompanionSourceHandoffStore::purgeOtherAccounts(handoffBaseDirectory(), scope);
    std::map<QString, std::shared_ptr<CompanionSourceHandoffStore>> kept;
    if (const auto found = handoffStores_.find(scope); found != handoffStores_.end())
        kept.emplace(*found);
    assignAlways(handoffStores_, std::move(kept), &CompanionSession::handoffStoresChanged);
    std::set<QString> invalidated;
    if (invalidatedSourceScopes_.contains(scope))
        invalidated.insert(scope);
    assign(invalidatedSourceScopes_, std::move(invalidated), &CompanionSession::invalidatedSourceScopesChanged);
}

void CompanionSession::invalidateSourceHandoffs()
{
    requireMainThread("CompanionSession::invalidateSourceHandoffs");
    std::vector<QString> scopes;
    for (const auto& [scope, store] : handoffStores_)
        scopes.push_back(scope);
    const std::optional<QString> current = hookScope();
    if (current && std::find(scopes.begin(), scopes.end(), *current) == scopes.end())
        scopes.push_back(*current);
    if (scopes.empty())
        return;
    edit(
        invalidatedSourceScopes_, [&](auto& set) { set.insert(scopes.begin(), scopes.end()); },
        &CompanionSession::invalidatedSourceScopesChanged);
    for (const QString& scope : scopes) {
        handoffStore(scope)->removeAll();
        edit(
            invalidatedSourceScopes_, [&](auto& set) { set.erase(scope); },
            &CompanionSession::invalidatedSourceScopesChanged);
    }
}

}  // namespace pellora
