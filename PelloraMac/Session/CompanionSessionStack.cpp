/*
 * Builds the set of stores and services a session uses for one account scope, and copies what they
 * hold into the session's state. ensureBinding finds the scope, installs a binding and calls
 * reload, which reads the stores and pushes the result through the session's setters and, for a
 * phone session that touches the worker, to the worker. Anything awaited may let the session
 * change underneath, so the epoch, the binding and the reload revision are checked again before
 * state is written. acquireIntakeSource stands apart and uses no session state.
 */
#include "PelloraMac/Session/CompanionSessionStack.h"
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

QString CompanionSessionStack::sessionFolder() const
{
    const QString root = session_.environment().companionDirectory();
    if (!session_.clientDeviceIDOverride())
        return root + QStringLiteral("/Registry");
    return root + QLatin1Char('/') + Uuid::text(*session_.clientDeviceIDOverride());
}

QCoro::Task<CompanionSessionStack::Binding> CompanionSessionStack::ensureBinding(std::stop_token stop)
{
    requireMainThread("CompanionSession::ensureBinding");
    // Keeps the session alive across the awaits below; this object holds only a plain reference to
    // it.
    const auto self = session_.shared_from_this();
    if (session_.isStopped() || session_.isPreview())
        throw CancellationError();
    if (session_.binding())
        co_return Binding(*session_.binding());
    // Remembered so that an epoch change during the account query is noticed and the scope found
    // for the old epoch is not installed.
    const QUuid startEpoch = session_.epoch();

    std::optional<CompanionSession::Connection> connection;
    QString scope;
    if (session_.connectionFactory()) {
        // The copy lives in the coroutine frame, so the callable still exists while its task is
        // awaited, even if the session's factory is replaced.
        const CompanionSession::ConnectionFactory factory = session_.connectionFactory();
        auto connecting = factory(stop);
        connection = co_await std::move(connecting);
        scope = connection->scope;
    } else {
        const std::shared_ptr<CompanionSessionConnector> connector = session_.environment().connector;
        auto querying = connector->currentAccountScope(stop);
        scope = co_await std::move(querying);
    }
    checkCancellation(stop);
    if (session_.epoch() != startEpoch)
        throw CancellationError();
    // Two callers can both pass the first check and wait for the scope. The one that resumes
    // second finds the binding installed by the first and returns that instead of building
    // another.
    if (session_.binding())
        co_return Binding(*session_.binding());

    // From here until setBinding nothing suspends, so no other coroutine on the main thread can
    // slip in a second binding.
    session_.handoffs().purgeOtherAccounts(scope);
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
    // Each new binding gets a fresh id, even for the same scope, so a rebuilt binding can be told
    // from the one before it.
    binding.id = Uuid::random();
    binding.statusPublisher = std::make_shared<CompanionStatusPublisher>(session_.environment().clock);
    if (session_.automaticOverride() && binding.intake)
        binding.intake->setLocallyEnabled(*session_.automaticOverride());
    // Installed before the reload, because reload applies nothing for a binding that is not the
    // session's current one.
    session_.setBinding(binding);

    // Only the default store is swept; one supplied by a factory is left as it came. Sweeping
    // comes before the reload so that the first page read already reflects it.
    if (!connection)
        binding.store->expireJobs(session_.environment().clock.now());
    auto loading = reload(binding);
    co_await std::move(loading);
    co_return binding;
}

// Leaves the id and the status publisher unset; ensureBinding fills them in. The sync service is
// made from the transport and the store, and the intake coordinator from the sync service, so the
// order of these steps matters.
CompanionSessionStack::Binding CompanionSessionStack::buildDefaultBinding(const QString& scope)
{
    CompanionSessionConnector& connector = *session_.environment().connector;
    const QString folder = sessionFolder();
    Binding binding;
    binding.scope = scope;
    binding.store = std::make_shared<CompanionLocalStore>(folder, scope);
    binding.transport = connector.makeTransport(scope, session_.clientDeviceIDOverride());
    binding.aliases = std::make_shared<CompanionAliasStore>(folder, scope);
    binding.sync = connector.makeSyncService(*binding.transport, *binding.store);
    // Without an intake store or a client device id the coordinator stays null, and reload then
    // empties the intake lists.
    if (session_.intakeStore() && session_.clientDeviceIDOverride()) {
        ShareCompanionChangeStore changes(folder + QStringLiteral("/Intake"), scope);
        binding.intake = std::make_shared<CompanionIntakeCoordinator>(
            *session_.intakeStore(), std::move(changes),
            connector.makeIntakeTransport(scope, session_.clientDeviceIDOverride()), *binding.sync, scope,
            session_.environment().acquire, session_.environment().monotonicClock);
    }
    return binding;
}

QCoro::Task<void> CompanionSessionStack::reload(Binding binding)
{
    requireMainThread("CompanionSession::reload");
    // Marks this reload as the latest. If another one starts before the check below, the revision
    // differs and this one gives up without applying its reads.
    const QUuid revision = Uuid::random();
    session_.setReloadRevision(revision);
    // The stores answer synchronously: the three reads are one state.
    const CompanionCachedPage page = binding.store->cache();
    const std::vector<CompanionOutboxEntry> outbox = binding.store->outbox();
    const std::map<QUuid, bool> preferences = binding.store->prefersRegular();
    if (!session_.isCurrent(binding))
        co_return;
    if (session_.reloadRevision() != revision)
        co_return;

    // Must run before the summary snapshot is built further down, which reads the alias entries.
    binding.aliases->refreshRetainedResults(page, outbox);

    // A disconnect counts as pending while the session's flag is set or while its command still
    // waits in the outbox.
    bool disconnecting = session_.isDisconnectingMac();
    for (const CompanionOutboxEntry& entry : outbox) {
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(entry.command.value()))
            disconnecting = true;
    }
    // The worker keeps one observed control: only the session it runs for passes its own.
    if (!session_.isPrimary() && session_.touchesWorker()) {
        session_.worker().setDisconnectPending(disconnecting);
        if (disconnecting)
            session_.worker().cancelCurrentWork();
        // While disconnecting, the worker is shown no control, although the cached page may still
        // hold one.
        session_.worker().observeControl(disconnecting ? std::nullopt : page.control);
    }

    // Drops a pairing status that has no challenge or whose challenge is no longer valid at the
    // current clock time.
    if (session_.pairingStatus()
        && !(session_.pairingStatus()->pairingChallenge
             && session_.pairingStatus()->pairingChallenge->isValid(session_.environment().clock.now())))
        session_.setPairingStatus(std::nullopt);

    if (page.control && page.control->deviceContext) {
        const CompanionClientIdentity& client = page.control->deviceContext->client;
        // A control naming another phone must not retarget this phone's folders and lookups.
        if (!session_.clientDeviceIDOverride() || client.id == *session_.clientDeviceIDOverride())
            session_.setClientIdentity(std::optional<CompanionClientIdentity>(client));
    }

    session_.setCache(page);
    session_.setPending(outbox);
    session_.setSummaryPreferences(preferences);

    if (binding.intake) {
        CompanionIntakeCoordinator& intake = *binding.intake;
        session_.setIntakeEntries(intake.store().entries(binding.scope));
        // One read of the feed's cache for its intakes and the Mac's capability.
        const ShareCompanionChangeStore::Snapshot feed = intake.changes().snapshot();
        session_.setReceivedIntakes(feed.intakes);
        const std::optional<QUuid> activeMac = page.control ? page.control->activeMacID() : std::nullopt;
        intake.updateSettings(page.control, outbox,
                              CompanionIntakeCoordinator::hasPublishedCapability(feed, activeMac));
    } else {
        // Cleared so that entries from an earlier binding do not linger in the rows.
        session_.setIntakeEntries({});
        session_.setReceivedIntakes({});
    }

    // Comes after the intake entries are set, since it reads them back from the session.
    session_.setSummarySnapshot(CompanionSummarySnapshot(page, outbox, preferences, binding.aliases->entries(),
                                                         session_.intakeEntries(), binding.scope));

    if (session_.clientDeviceIDOverride()) {
        const CompanionRequestTitleStore titles(sessionFolder(), binding.scope);
        session_.setArticleTitles(titles.refresh(page.jobs, session_.receivedIntakes()));
    }
}

QCoro::Task<CompanionIntakeSource> CompanionSessionStack::acquireIntakeSource(
    ShareCompanionIntake intake, std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, std::stop_token stop)
{
    // The fetcher and extractor get a recorder that is never null, while the acquirer gets the
    // caller's pointer as it is, null included. The copy is made here because that pointer is
    // moved away below.
    const std::shared_ptr<ProcessingDiagnosticsRecording> recorder
        = diagnostics ? diagnostics : std::make_shared<NoopProcessingDiagnosticsRecorder>();
    CompanionIntakeAcquirer acquirer{
        std::make_shared<HttpPageFetcher>(recorder),
        std::make_shared<ReadabilityContentExtractor>(
            std::make_shared<WebViewReadabilityEngine>(std::chrono::seconds(5)), recorder),
        std::move(diagnostics),
    };
    // The acquirer is a local of this coroutine, so it stays alive until the awaited acquisition
    // ends.
    auto acquiring = acquirer.acquire(std::move(intake), stop);
    co_return co_await std::move(acquiring);
}

}  // namespace pellora
