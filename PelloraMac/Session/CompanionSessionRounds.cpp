#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <set>

namespace pellora {

// --- Single flight ---

CompanionSession::Task CompanionSession::refresh()
{
    requireMainThread("CompanionSession::refresh");
    if (isStopped_ || isPreview_)
        return Task::start([]() -> QCoro::Task<void> { co_return; });
    if (refreshTask_)
        return *refreshTask_;
    const QUuid id = Uuid::random();
    assign(refreshID_, id, &CompanionSession::refreshIDChanged);
    const std::weak_ptr<CompanionSession> weak = weak_from_this();
    const Task task = Task::start([weak, id](std::stop_token stop) -> QCoro::Task<void> {
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session)
            co_return;
        auto round = session->runRefresh(stop);
        co_await std::move(round);
        // A round whose identity was replaced leaves the newer round's task in place.
        if (session->refreshID_ == id && session->refreshTask_)
            session->setRefreshTask(std::nullopt);
    });
    setRefreshTask(task);
    return task;
}

QCoro::Task<void> CompanionSession::runRefresh(std::stop_token stop)
{
    if (isPrimary()) {
        auto round = refreshRegisteredClients(stop);
        co_await std::move(round);
        co_return;
    }
    auto round = refreshPhone(stop);
    co_await std::move(round);
}

// --- A phone session's round ---

QCoro::Task<void> CompanionSession::refreshPhone(std::stop_token stop)
{
    const QUuid runEpoch = epoch_;
    std::exception_ptr failure;
    try {
        auto ensuring = ensureBinding(stop);
        const Binding binding = co_await std::move(ensuring);

        const std::weak_ptr<CompanionSession> weak = weak_from_this();
        auto syncing = binding.sync->sync(
            environment_->clock.now(),
            [weak, binding, stop]() -> QCoro::Task<void> {
                const std::shared_ptr<CompanionSession> session = weak.lock();
                if (!session)
                    co_return;
                auto reloading = session->reloadAfterSyncPage(binding, stop);
                co_await std::move(reloading);
            },
            stop);
        const bool synced = co_await std::move(syncing);
        if (!synced) {
            if (epoch_ == runEpoch) {
                setConnectionState(CompanionConnectionState::failed);
                setMessageKey(QStringLiteral("companion.retryLater"));
            }
            co_return;
        }
        checkCancellation(stop);
        if (!binding_ || binding_->id != binding.id)
            co_return;
        auto afterSync = reload(binding);
        co_await std::move(afterSync);

        bool intakeSucceeded = true;
        if (binding.intake) {
            const std::shared_ptr<CompanionIntakeCoordinator> intake = binding.intake;
            try {
                auto capability = intake->refreshCapability(worker_->macID(), environment_->clock.now(), stop);
                co_await std::move(capability);
                auto reconciling = intake->reconcileResults(environment_->clock.now(), stop);
                co_await std::move(reconciling);
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (isCancellation(error) || isCompanionAccountUnavailable(error))
                    throw;
                intakeSucceeded = false;
            }
        }
        auto afterIntake = reload(binding);
        co_await std::move(afterIntake);
        setLastSync(environment_->clock.now());

        auto delivering = deliverHandoffSources(binding, stop);
        co_await std::move(delivering);
        if (hasDeferredMerge_) {
            assign(hasDeferredMerge_, false, &CompanionSession::hasDeferredMergeChanged);
            if (onMergeReady_)
                onMergeReady_();
        }
        auto afterDelivery = reload(binding);
        co_await std::move(afterDelivery);
        checkCancellation(stop);
        if (isStopped_ || epoch_ != runEpoch || !binding_ || binding_->id != binding.id)
            co_return;
        setConnectionState(intakeSucceeded ? CompanionConnectionState::connected : CompanionConnectionState::failed);
        setMessageKey(intakeSucceeded ? QStringLiteral("companion.connected") : QStringLiteral("companion.retryLater"));

        if (touchesWorker() && !isDisconnectingMac_ && !hasPendingDisconnect()) {
            const std::shared_ptr<CompanionMacWorker> worker = worker_;
            const std::shared_ptr<CompanionSessionConnector> connector = environment_->connector;
            CompanionIntakeService* service = intakeSucceeded && binding.intake ? &binding.intake->service() : nullptr;
            auto working = connector->processWork(*worker, *binding.sync, *binding.store, service, stop);
            co_await std::move(working);
        }
        auto afterWork = reload(binding);
        co_await std::move(afterWork);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCancellation(failure) || epoch_ != runEpoch)
        co_return;
    setMessageKey(companionMessageKey(failure));
    handleFailure(failure);
    if (binding_) {
        try {
            auto reloading = reload(*binding_);
            co_await std::move(reloading);
        } catch (...) {}
    }
}

QCoro::Task<void> CompanionSession::reloadAfterSyncPage(Binding binding, std::stop_token stop)
{
    checkCancellation(stop);
    // A page of a store stack that has since been replaced.
    if (!binding_ || binding_->id != binding.id)
        throw CancellationError();
    auto reloading = reload(std::move(binding));
    co_await std::move(reloading);
}

// --- The primary session's round ---

QCoro::Task<void> CompanionSession::refreshRegisteredClients(std::stop_token stop)
{
    const QUuid entryEpoch = epoch_;
    try {
        auto ensuring = ensureBinding(stop);
        const Binding binding = co_await std::move(ensuring);
        auto syncing = binding.sync->sync(environment_->clock.now(), nullptr, stop);
        co_await std::move(syncing);
        auto reloading = reload(binding);
        co_await std::move(reloading);
        const std::shared_ptr<CompanionSessionConnector> connector = environment_->connector;
        auto listing = connector->registeredClients(binding.scope, worker_->macID(), stop);
        const std::vector<CompanionRegisteredClient> clients = co_await std::move(listing);
        if (epoch_ != entryEpoch || isStopped_)
            co_return;
        auto keeping = syncPhoneSessions(clients);
        if (!co_await std::move(keeping))
            co_return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error) && epoch_ == entryEpoch)
            handleFailure(error);
        co_return;
    }

    setConnectionState(CompanionConnectionState::connected);
    setMessageKey(QStringLiteral("companion.connected"));
    setLastSync(environment_->clock.now());
    // The merge hook lives on this session, so its deferral is released here, before the phone
    // rounds: phone sessions never defer one.
    if (hasDeferredMerge_) {
        assign(hasDeferredMerge_, false, &CompanionSession::hasDeferredMergeChanged);
        if (const MergeReady ready = onMergeReady_)
            ready();
    }

    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions_;
    for (const auto& session : sessions) {
        if (epoch_ != entryEpoch || isStopped_)
            co_return;
        session->setDrivesWorker(true);
        const ScopeGuard released([session] { session->setDrivesWorker(false); });
        const Task round = session->refresh();
        try {
            auto joined = round.value(stop);
            co_await std::move(joined);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

QCoro::Task<bool> CompanionSession::syncPhoneSessions(const std::vector<CompanionRegisteredClient>& clients)
{
    std::set<QUuid> listed;
    for (const CompanionRegisteredClient& client : clients)
        listed.insert(client.id);

    const std::vector<std::shared_ptr<CompanionSession>> current = macClientSessions_;
    for (const auto& session : current) {
        const std::optional<QUuid>& key = session->clientDeviceIDOverride_;
        if (key && listed.contains(*key))
            continue;
        // A control command still waits to be delivered by the phone session's rounds.
        if (session->hasPendingControlCommand())
            continue;
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    if (std::any_of(macClientSessions_.begin(), macClientSessions_.end(),
                    [](const auto& session) { return session->isStopped_; })) {
        std::vector<std::shared_ptr<CompanionSession>> kept;
        for (const auto& session : macClientSessions_) {
            if (!session->isStopped_)
                kept.push_back(session);
        }
        setMacClientSessions(std::move(kept));
    }

    for (const CompanionRegisteredClient& client : clients) {
        const bool known = std::any_of(macClientSessions_.begin(), macClientSessions_.end(), [&](const auto& session) {
            return session->clientDeviceIDOverride_ == client.id;
        });
        if (known)
            continue;
        std::shared_ptr<CompanionSession> session = makePhoneSession(client);
        if (!session)
            throw CancellationError();
        edit(
            macClientSessions_, [&](auto& sessions) { sessions.push_back(std::move(session)); },
            &CompanionSession::macClientSessionsChanged);
    }
    co_return true;
}

std::shared_ptr<CompanionSession> CompanionSession::makePhoneSession(const CompanionRegisteredClient& client)
{
    SharedCompanionStore intakeStore(environment_->companionDirectory() + QLatin1Char('/') + Uuid::text(client.id)
                                     + QStringLiteral("/IntakeOutbox"));
    if (!retainedRepository_)
        return nullptr;
    Options options;
    options.repository = retainedRepository_;
    options.intakeStore = std::move(intakeStore);
    options.clientDeviceIDOverride = client.id;
    options.sharedWorker = worker_;
    std::shared_ptr<CompanionSession> session = create(environment_, std::move(options));
    session->assign(session->clientIdentity_, client.identity(), &CompanionSession::clientIdentityChanged);
    return session;
}

// --- Failure handling ---

void CompanionSession::handleFailure(const std::exception_ptr& error)
{
    if (isStopped_)
        return;
    const bool accountLost = isCompanionAccountUnavailable(error);
    setConnectionState(accountLost ? CompanionConnectionState::accountUnavailable : CompanionConnectionState::failed);
    setMessageKey(companionMessageKey(error));
    if (!accountLost)
        return;

    cancel(refreshTask_);
    setRefreshTask(std::nullopt);
    assign(refreshID_, Uuid::random(), &CompanionSession::refreshIDChanged);
    cancel(sourceDeliveryTask_);
    assign(sourceDeliveryTask_, std::optional<Task>(), &CompanionSession::sourceDeliveryTaskChanged);
    if (binding_ && binding_->intake) {
        try {
            binding_->intake->invalidate();
        } catch (...) {}
    }
    worker_->cancelCurrentWork();
    for (const auto& session : macClientSessions_) {
        // Invalidated first, so its settings file does not keep the lost account's scope.
        if (session->binding_ && session->binding_->intake) {
            try {
                session->binding_->intake->invalidate();
            } catch (...) {}
        }
        session->halt();
    }
    setMacClientSessions({});
    assign(articleTitles_, {}, &CompanionSession::articleTitlesChanged);
    setPairingStatus(std::nullopt);
    setEpoch(Uuid::random());
    setBinding(std::nullopt);
    clearAccountState();
}

// --- Retry ---

QCoro::Task<void> CompanionSession::retry(CompanionJob job)
{
    requireMainThread("CompanionSession::retry");
    const auto self = shared_from_this();
    if (job.state != CompanionJobState::failed || !job.input || requestID(job.bookmarkID) != job.requestID
        || busyIDs_.contains(job.bookmarkID))
        co_return;
    const QUuid startEpoch = epoch_;
    const QUuid bookmarkID = job.bookmarkID;
    edit(
        busyIDs_, [&](auto& ids) { ids.insert(bookmarkID); }, &CompanionSession::busyIDsChanged);
    const ScopeGuard done([this, bookmarkID] {
        edit(
            busyIDs_, [&](auto& ids) { ids.erase(bookmarkID); }, &CompanionSession::busyIDsChanged);
    });
    try {
        auto ensuring = ensureBinding();
        const Binding binding = co_await std::move(ensuring);
        const CompanionJob retried = CompanionJob::make(Uuid::random(), *job.input, environment_->clock.now());
        binding.store->enqueue(retried.requestID, CompanionCommand::submit(retried, job.requestID));
        auto reloading = reload(binding);
        co_await std::move(reloading);
    } catch (...) {
        // Dropped when cancelled or when the account changed meanwhile: the retry belonged to the
        // session's earlier life.
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error) && epoch_ == startEpoch)
            handleFailure(error);
        co_return;
    }
    auto joined = joinRefresh();
    co_await std::move(joined);
}

}  // namespace pellora
