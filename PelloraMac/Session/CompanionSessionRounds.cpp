/*
 * Runs a session's refresh rounds one at a time and handles their failures. refresh stores a
 * single task that later callers share. On a phone session it syncs, refreshes the intake,
 * delivers hand-offs and lets the worker process jobs, with reloads in between; on the primary
 * session it syncs, matches the phone sessions to the registered clients and refreshes them in
 * turn. The epoch and binding taken at the start are compared again after waits, before state is
 * published. Losing the account replaces the epoch and clears the binding, which is how work still
 * running learns that it is outdated.
 */
#include "PelloraMac/Session/CompanionSessionRounds.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <set>

namespace pellora {

namespace {

// Holds a binding's store writes for a round: the account store's pages and sweeps and the
// intake settings are written once, by finish(). A round left by an exception writes nothing
// on its way out (its binding may have been replaced meanwhile): the store keeps what it holds
// for its next write, and the next reload derives the settings again.
class RoundWrites {
public:
    explicit RoundWrites(const CompanionSessionState::Binding& binding) : store_(binding.store), intake_(binding.intake)
    {
        store_->holdWrites();
        if (intake_)
            intake_->holdSettings();
    }
    // A copy would release the same hold a second time.
    RoundWrites(const RoundWrites&) = delete;
    RoundWrites& operator=(const RoundWrites&) = delete;
    ~RoundWrites()
    {
        // finish() has taken over the release.
        if (!open_)
            return;
        // false ends the hold without writing.
        store_->releaseWrites(false);
        if (intake_)
            intake_->releaseSettings(false);
    }
    // The account store is written off the main thread; the round awaits it, so what follows
    // the round still finds it on disk.
    QCoro::Task<void> finish()
    {
        // Cleared before the first wait, so the destructor does not release again if the write
        // fails or the coroutine is destroyed while waiting.
        open_ = false;
        // Settled, so that the intake settings are released even when the account store could not
        // be written; the error is thrown again after that.
        auto writing = settled(store_->releaseWritesInBackground());
        const Settled<void> written = co_await std::move(writing);
        if (intake_)
            intake_->releaseSettings();
        if (written.error)
            std::rethrow_exception(written.error);
    }

private:
    // Shared ownership keeps both alive until the release, even if the session drops the binding
    // during the round.
    std::shared_ptr<CompanionLocalStore> store_;
    std::shared_ptr<CompanionIntakeCoordinator> intake_;
    bool open_ = true;
};

}  // namespace

// --- Single flight ---

CompanionSessionRounds::Task CompanionSessionRounds::refresh()
{
    requireMainThread("CompanionSession::refresh");
    // Callers get a task they can await in this case too; it just has nothing to do.
    if (session_.isStopped() || session_.isPreview())
        return Task::start([]() -> QCoro::Task<void> { co_return; });
    if (session_.refreshTask())
        return *session_.refreshTask();
    // Names this round. handleFailure replaces the id when it discards the task, so a round that
    // ends late does not clear the task of its successor.
    const QUuid id = Uuid::random();
    session_.setRefreshID(id);
    // The session stores the task, so a strong pointer captured here would tie the two together.
    // The session is held only while the round runs.
    const std::weak_ptr<CompanionSession> weak = session_.weak_from_this();
    const Task task = Task::start([weak, id](std::stop_token stop) -> QCoro::Task<void> {
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session)
            co_return;
        auto round = session->rounds().runRefresh(stop);
        co_await std::move(round);
        // A round whose identity was replaced leaves the newer round's task in place.
        if (session->refreshID() == id && session->refreshTask())
            session->setRefreshTask(std::nullopt);
    });
    session_.setRefreshTask(task);
    return task;
}

QCoro::Task<void> CompanionSessionRounds::joinRefresh()
{
    const Task round = refresh();
    auto joined = round.finished();
    co_await std::move(joined);
}

QCoro::Task<void> CompanionSessionRounds::runRefresh(std::stop_token stop)
{
    if (session_.isPrimary()) {
        auto round = refreshRegisteredClients(stop);
        co_await std::move(round);
        co_return;
    }
    auto round = refreshPhone(stop);
    co_await std::move(round);
}

// --- A phone session's round ---

QCoro::Task<void> CompanionSessionRounds::refreshPhone(std::stop_token stop)
{
    const QUuid runEpoch = session_.epoch();
    // Settled, because a coroutine cannot co_await inside a catch block and the reload below has
    // to be awaited after a failure.
    auto round = settled(phoneRound(runEpoch, stop));
    const Settled<void> ended = co_await std::move(round);
    // A cancelled round, or one from before a reset, leaves the connection state and message to
    // whoever replaced it.
    if (ended.succeeded() || isCancellation(ended.error) || session_.epoch() != runEpoch)
        co_return;
    session_.setMessageKey(companionMessageKey(ended.error));
    handleFailure(ended.error);
    // On a running session a lost account has cleared the binding by now, so the reload follows
    // the other failures.
    if (const std::optional<Binding> binding = session_.binding()) {
        // What the stores hold after the failure; a failing reload changes nothing more.
        auto reloading = settled(session_.reload(*binding));
        co_await std::move(reloading);
    }
}

QCoro::Task<void> CompanionSessionRounds::phoneRound(QUuid runEpoch, std::stop_token stop)
{
    auto ensuring = session_.ensureBinding(stop);
    const Binding binding = co_await std::move(ensuring);
    RoundWrites writes(binding);
    auto steps = phoneRoundSteps(binding, runEpoch, stop);
    co_await std::move(steps);
    // Reached when the steps return, early returns included. If they throw, the destructor of
    // `writes` ends the hold without writing.
    auto finishing = writes.finish();
    co_await std::move(finishing);
}

QCoro::Task<void> CompanionSessionRounds::phoneRoundSteps(Binding binding, QUuid runEpoch, std::stop_token stop)
{
    const std::weak_ptr<CompanionSession> weak = session_.weak_from_this();
    auto syncing = binding.sync->sync(
        session_.environment().clock.now(),
        [weak, binding, stop]() -> QCoro::Task<void> {
            // The callback runs between sync pages and must not keep the session alive, so it
            // locks it anew each time.
            const std::shared_ptr<CompanionSession> session = weak.lock();
            if (!session)
                co_return;
            auto reloading = session->rounds().reloadAfterSyncPage(binding, stop);
            co_await std::move(reloading);
        },
        stop);
    const bool synced = co_await std::move(syncing);
    // A sync that answers false has not thrown: the round ends normally, its held writes are still
    // finished, and the user is told to retry later.
    if (!synced) {
        if (session_.epoch() == runEpoch) {
            session_.setConnectionState(CompanionConnectionState::failed);
            session_.setMessageKey(QStringLiteral("companion.retryLater"));
        }
        co_return;
    }
    checkCancellation(stop);
    if (!session_.isCurrent(binding))
        co_return;
    auto afterSync = session_.reload(binding);
    co_await std::move(afterSync);

    // Stays true for a binding without an intake, which then counts as connected.
    bool intakeSucceeded = true;
    if (binding.intake) {
        auto refreshing = settled(refreshIntake(binding, stop));
        const Settled<void> intake = co_await std::move(refreshing);
        // A cancellation or a lost account ends the round; any other intake failure only marks it.
        if (isCancellation(intake.error) || isCompanionAccountUnavailable(intake.error))
            std::rethrow_exception(intake.error);
        intakeSucceeded = intake.succeeded();
    }
    // deliver reads the control, jobs and intake entries from the session, so they are brought up
    // to date first.
    auto afterIntake = session_.reload(binding);
    co_await std::move(afterIntake);
    // The sync itself succeeded, so the time is set even when the intake failed.
    session_.setLastSync(session_.environment().clock.now());

    auto delivering = session_.handoffs().deliver(binding, stop);
    co_await std::move(delivering);
    if (session_.hasDeferredMerge()) {
        // Cleared before the hook runs, so a merge deferred again during the hook keeps its flag.
        session_.setHasDeferredMerge(false);
        if (session_.onMergeReady())
            session_.onMergeReady()();
    }
    auto afterDelivery = session_.reload(binding);
    co_await std::move(afterDelivery);
    checkCancellation(stop);
    // Delivery and reloads have waited since the last check, so a stopped, reset or rebound
    // session must not be shown as connected.
    if (session_.isStopped() || session_.epoch() != runEpoch || !session_.isCurrent(binding))
        co_return;
    // A failed intake marks the connection as failed although the sync worked; the worker below
    // still gets its turn.
    session_.setConnectionState(intakeSucceeded ? CompanionConnectionState::connected
                                                : CompanionConnectionState::failed);
    session_.setMessageKey(intakeSucceeded ? QStringLiteral("companion.connected")
                                           : QStringLiteral("companion.retryLater"));

    // The worker is left alone while the Mac is being disconnected or a disconnect still waits.
    if (session_.touchesWorker() && !session_.isDisconnectingMac() && !session_.hasPendingDisconnect()) {
        const std::shared_ptr<CompanionMacWorker> worker = session_.sharedWorker();
        const std::shared_ptr<CompanionSessionConnector> connector = session_.environment().connector;
        // Null when there is no intake or its refresh failed, so the connector works without the
        // intake service in both cases.
        CompanionIntakeService* service = intakeSucceeded && binding.intake ? &binding.intake->service() : nullptr;
        auto working = connector->processWork(*worker, *binding.sync, *binding.store, service, stop);
        co_await std::move(working);
    }
    // Shows what the worker has just changed in the binding's store.
    auto afterWork = session_.reload(binding);
    co_await std::move(afterWork);
}

// Takes the binding by value, so the coordinator lives through both waits even if the session is
// rebound. The capability is refreshed before results are reconciled; if it throws, reconciling is
// skipped.
QCoro::Task<void> CompanionSessionRounds::refreshIntake(Binding binding, std::stop_token stop)
{
    const std::shared_ptr<CompanionIntakeCoordinator> intake = binding.intake;
    auto capability = intake->refreshCapability(session_.worker().macID(), session_.environment().clock.now(), stop);
    co_await std::move(capability);
    auto reconciling = intake->reconcileResults(session_.environment().clock.now(), stop);
    co_await std::move(reconciling);
}

QCoro::Task<void> CompanionSessionRounds::reloadAfterSyncPage(Binding binding, std::stop_token stop)
{
    checkCancellation(stop);
    // A page of a store stack that has since been replaced.
    if (!session_.isCurrent(binding))
        throw CancellationError();
    auto reloading = session_.reload(std::move(binding));
    co_await std::move(reloading);
}

// --- The primary session's round ---

QCoro::Task<void> CompanionSessionRounds::refreshRegisteredClients(std::stop_token stop)
{
    const QUuid entryEpoch = session_.epoch();
    auto listing = settled(syncRegisteredClients(entryEpoch, stop));
    const Settled<bool> listed = co_await std::move(listing);
    if (listed.error) {
        reportFailure(listed.error, entryEpoch);
        co_return;
    }
    // False means that the session was reset or stopped during the listing, so no state is
    // published.
    if (!*listed)
        co_return;

    // Speaks for this session's own sync; the phone rounds below report their failures on their
    // own sessions.
    session_.setConnectionState(CompanionConnectionState::connected);
    session_.setMessageKey(QStringLiteral("companion.connected"));
    session_.setLastSync(session_.environment().clock.now());
    // The merge hook lives on this session, so its deferral is released here, before the phone
    // rounds: phone sessions never defer one.
    if (session_.hasDeferredMerge()) {
        session_.setHasDeferredMerge(false);
        if (const CompanionSessionState::MergeReady ready = session_.onMergeReady())
            ready();
    }

    // A copy, because the session's list can be replaced while a phone round is awaited, for
    // example emptied by handleFailure.
    const CompanionSessionState::Sessions sessions = session_.macClientSessions();
    for (const auto& session : sessions) {
        if (session_.epoch() != entryEpoch || session_.isStopped())
            co_return;
        // The phone sessions share one worker. They are refreshed one after another, and the guard
        // takes the mark back on each way out, so no two of them are marked by this loop at once.
        session->setDrivesWorker(true);
        const ScopeGuard released([session] { session->setDrivesWorker(false); });
        // If the phone session already has a round under way, this is that round's task.
        const Task round = session->refresh();
        try {
            auto joined = round.value(stop);
            co_await std::move(joined);
        } catch (const CancellationError&) {
            // A cancelled wait ends the whole round, and the remaining phones wait for the next
            // one.
            co_return;
        }
    }
}

QCoro::Task<bool> CompanionSessionRounds::syncRegisteredClients(QUuid entryEpoch, std::stop_token stop)
{
    auto ensuring = session_.ensureBinding(stop);
    const Binding binding = co_await std::move(ensuring);
    RoundWrites writes(binding);
    auto syncing = binding.sync->sync(session_.environment().clock.now(), nullptr, stop);
    co_await std::move(syncing);
    // The hold ends before the reload and the listing, so the synced pages are written even if the
    // listing fails.
    auto finishing = writes.finish();
    co_await std::move(finishing);
    auto reloading = session_.reload(binding);
    co_await std::move(reloading);
    const std::shared_ptr<CompanionSessionConnector> connector = session_.environment().connector;
    auto listing = connector->registeredClients(binding.scope, session_.worker().macID(), stop);
    const std::vector<CompanionRegisteredClient> clients = co_await std::move(listing);
    if (session_.epoch() != entryEpoch || session_.isStopped())
        co_return false;
    // syncPhoneSessions takes the list by reference; `clients` stays in this frame until it has
    // finished.
    auto keeping = syncPhoneSessions(clients);
    co_return co_await std::move(keeping);
}

QCoro::Task<bool> CompanionSessionRounds::syncPhoneSessions(const std::vector<CompanionRegisteredClient>& clients)
{
    // Example: with phones A and B registered and sessions for A and C, C is stopped and dropped,
    // A is kept and B gets a new session. If C still has a control command waiting, it is kept as
    // well.
    std::set<QUuid> listed;
    for (const CompanionRegisteredClient& client : clients)
        listed.insert(client.id);

    // A copy, since stop() is awaited in the loop and the session's list may change meanwhile.
    const CompanionSessionState::Sessions current = session_.macClientSessions();
    for (const auto& session : current) {
        // A session without an override matches no client and is treated as unlisted.
        const std::optional<QUuid>& key = session->clientDeviceIDOverride();
        if (key && listed.contains(*key))
            continue;
        // A control command still waits to be delivered by the phone session's rounds.
        if (session->hasPendingControlCommand())
            continue;
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    const CompanionSessionState::Sessions& kept = session_.macClientSessions();
    // Judged by isStopped rather than by the loop above, so sessions stopped elsewhere are dropped
    // too. The list is replaced only when there is something to drop.
    if (std::any_of(kept.begin(), kept.end(), [](const auto& session) { return session->isStopped(); })) {
        CompanionSessionState::Sessions running;
        for (const auto& session : kept) {
            if (!session->isStopped())
                running.push_back(session);
        }
        session_.setMacClientSessions(std::move(running));
    }

    for (const CompanionRegisteredClient& client : clients) {
        // Read afresh for each client, so an id listed twice still gets one session.
        const CompanionSessionState::Sessions& known = session_.macClientSessions();
        if (std::any_of(known.begin(), known.end(),
                        [&](const auto& session) { return session->clientDeviceIDOverride() == client.id; }))
            continue;
        std::shared_ptr<CompanionSession> session = makePhoneSession(client);
        // Null means that the repository is gone; the round is cancelled without being reported as
        // a failure.
        if (!session)
            throw CancellationError();
        session_.addMacClientSession(std::move(session));
    }
    co_return true;
}

std::shared_ptr<CompanionSession> CompanionSessionRounds::makePhoneSession(const CompanionRegisteredClient& client)
{
    // The client's id is part of the path, so phones do not share an intake outbox.
    SharedCompanionStore intakeStore(session_.environment().companionDirectory() + QLatin1Char('/')
                                     + Uuid::text(client.id) + QStringLiteral("/IntakeOutbox"));
    if (!session_.retainedRepository())
        return nullptr;
    CompanionSession::Options options;
    // The repository, the worker and the environment are the primary session's own; the intake
    // store and the client id are what set the phone session apart.
    options.repository = session_.retainedRepository();
    options.intakeStore = std::move(intakeStore);
    options.clientDeviceIDOverride = client.id;
    options.sharedWorker = session_.sharedWorker();
    std::shared_ptr<CompanionSession> session
        = CompanionSession::create(session_.sharedEnvironment(), std::move(options));
    // The hand-off directory is derived from the identity, so it is set before the session is
    // handed out and can open a store.
    session->setClientIdentity(client.identity());
    return session;
}

// --- Failure handling ---

void CompanionSessionRounds::reportFailure(const std::exception_ptr& error, const QUuid& startEpoch)
{
    // A failure of the session's earlier life must not reset or relabel the new one.
    if (!isCancellation(error) && session_.epoch() == startEpoch)
        handleFailure(error);
}

void CompanionSessionRounds::handleFailure(const std::exception_ptr& error)
{
    if (session_.isStopped())
        return;
    // An ordinary failure changes only the state and message, and the session can refresh again. A
    // lost account goes on to take down everything tied to it.
    const bool accountLost = isCompanionAccountUnavailable(error);
    session_.setConnectionState(accountLost ? CompanionConnectionState::accountUnavailable
                                            : CompanionConnectionState::failed);
    session_.setMessageKey(companionMessageKey(error));
    if (!accountLost)
        return;

    // This may run inside the very task being cancelled, so it only requests the stop and does not
    // wait. With the field cleared, the next refresh() starts a new round.
    CompanionSessionState::cancelTask(session_.refreshTask());
    session_.setRefreshTask(std::nullopt);
    session_.setRefreshID(Uuid::random());
    CompanionSessionState::cancelTask(session_.sourceDeliveryTask());
    session_.setSourceDeliveryTask(std::nullopt);
    if (session_.binding() && session_.binding()->intake) {
        // The intake is reached through the binding, so it is invalidated before the binding is
        // cleared. An error here must not keep the rest of the account's state from being
        // discarded.
        try {
            session_.binding()->intake->invalidate();
        } catch (...) {}
    }
    session_.worker().cancelCurrentWork();
    for (const auto& session : session_.macClientSessions()) {
        // Invalidated first, so its settings file does not keep the lost account's scope.
        if (session->binding() && session->binding()->intake) {
            try {
                session->binding()->intake->invalidate();
            } catch (...) {}
        }
        // halt() is called without a wait, since this function is no coroutine; syncPhoneSessions
        // awaits stop() instead.
        session->halt();
    }
    session_.setMacClientSessions({});
    session_.setArticleTitles({});
    session_.setPairingStatus(std::nullopt);
    // From here on rounds and deliveries started earlier fail their epoch check, and reportFailure
    // ignores their errors.
    session_.setEpoch(Uuid::random());
    session_.setBinding(std::nullopt);
    session_.clearAccountState();
}

}  // namespace pellora
