#include "PelloraMac/Session/CompanionSession.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <variant>

namespace pellora {

std::shared_ptr<CompanionSession> CompanionSession::create(
    std::shared_ptr<const CompanionSessionEnvironment> environment, Options options)
{
    requireMainThread("CompanionSession::create");
    return std::make_shared<CompanionSession>(PrivateTag{}, std::move(environment), std::move(options));
}

CompanionSession::CompanionSession(PrivateTag, std::shared_ptr<const CompanionSessionEnvironment> environment,
                                   Options options)
    : environment_(std::move(environment)), refreshID_(Uuid::random()), reloadRevision_(Uuid::random()),
      epoch_(Uuid::random()), summarySnapshot_(emptySnapshot())
{
    clientDeviceIDOverride_ = options.clientDeviceIDOverride;
    handoffDirectory_ = options.handoffDirectory.value_or(environment_->companionDirectory());
    isPreview_ = options.isPreview;
    if (!isPreview_) {
        connectionFactory_ = std::move(options.connectionFactory);
        intakeStore_ = std::move(options.intakeStore);
    }
    retainedRepository_ = std::move(options.repository);
    if (isPreview_) {
        clientIdentity_ = CompanionClientIdentity{previewClientID, QStringLiteral("iPhone")};
        if (options.previewCache) {
            cache_ = *options.previewCache;
            summarySnapshot_ = CompanionSummarySnapshot(cache_, {}, {}, {}, {}, std::nullopt);
            lastSync_ = environment_->clock.now();
            messageKey_ = QStringLiteral("companion.connected");
            connectionState_ = CompanionConnectionState::connected;
        }
    }
    if (!isPreview_ && !connectionFactory_) {
        // The phone's context as its control record carries it; the provider belongs to the
        // session, so it may read the session's cache.
        deviceContextProvider_ = [this] {
            if (!cache_.control || !cache_.control->deviceContext)
                throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
            return *cache_.control->deviceContext;
        };
    }
    if (options.sharedWorker) {
        // A phone session works through the primary's worker and never cancels or stops it.
        worker_ = std::move(options.sharedWorker);
        sharesWorker_ = true;
    } else {
        const bool persists = !isPreview_ && !connectionFactory_;
        worker_ = std::make_shared<CompanionMacWorker>(
            persists, false, environment_->defaults, environment_->checkSystemModel, environment_->clock,
            environment_->monotonicClock, environment_->powerSource, environment_->thermalState, environment_->locale);
    }
}

CompanionSession::~CompanionSession()
{
    // Tasks of a released session find it gone at their next step.
    cancel(loop_);
    cancel(heartbeatLoop_);
    cancel(accountObserver_);
}

CompanionSummarySnapshot CompanionSession::emptySnapshot()
{
    return CompanionSummarySnapshot(CompanionCachedPage::empty(), {}, {}, {}, {}, std::nullopt);
}

void CompanionSession::cancel(const std::optional<Task>& task)
{
    if (task)
        task->cancel();
}

// --- Setters ---

void CompanionSession::setOnMergeReady(MergeReady hook)
{
    assignAlways(onMergeReady_, std::move(hook), &CompanionSession::onMergeReadyChanged);
}

void CompanionSession::setLocalAIAvailability(LocalAIAvailability hook)
{
    assignAlways(localAIAvailability_, std::move(hook), &CompanionSession::localAIAvailabilityChanged);
}

void CompanionSession::setLocalExecution(LocalExecution hook)
{
    assignAlways(localExecution_, std::move(hook), &CompanionSession::localExecutionChanged);
}

void CompanionSession::setDeviceContextProvider(DeviceContextProvider provider)
{
    assignAlways(deviceContextProvider_, std::move(provider), &CompanionSession::deviceContextProviderChanged);
}

void CompanionSession::setConnectionState(CompanionConnectionState state)
{
    assign(connectionState_, state, &CompanionSession::connectionStateChanged);
}

void CompanionSession::setMessageKey(const QString& key)
{
    assign(messageKey_, key, &CompanionSession::messageKeyChanged);
}

void CompanionSession::setBinding(std::optional<Binding> binding)
{
    assignAlways(binding_, std::move(binding), &CompanionSession::bindingChanged);
}

void CompanionSession::setRefreshTask(std::optional<Task> task)
{
    assign(refreshTask_, std::move(task), &CompanionSession::refreshTaskChanged);
}

void CompanionSession::setDrivesWorker(bool drives)
{
    assign(drivesWorker_, drives, &CompanionSession::drivesWorkerChanged);
}

void CompanionSession::setWorker(std::shared_ptr<CompanionMacWorker> worker)
{
    assign(worker_, std::move(worker), &CompanionSession::workerChanged);
}

void CompanionSession::setMacClientSessions(std::vector<std::shared_ptr<CompanionSession>> sessions)
{
    assignAlways(macClientSessions_, std::move(sessions), &CompanionSession::macClientSessionsChanged);
}

void CompanionSession::setLastSync(std::optional<Date> time)
{
    assign(lastSync_, time, &CompanionSession::lastSyncChanged);
}

void CompanionSession::setPairingStatus(std::optional<CompanionStatus> status)
{
    assign(pairingStatus_, std::move(status), &CompanionSession::pairingStatusChanged);
}

void CompanionSession::clearAccountState()
{
    assign(intakeEntries_, {}, &CompanionSession::intakeEntriesChanged);
    assign(receivedIntakes_, {}, &CompanionSession::receivedIntakesChanged);
    assign(cache_, CompanionCachedPage::empty(), &CompanionSession::cacheChanged);
    assign(pending_, {}, &CompanionSession::pendingChanged);
    setLastSync(std::nullopt);
    assignAlways(summarySnapshot_, emptySnapshot(), &CompanionSession::summarySnapshotChanged);
    assign(summaryPreferences_, {}, &CompanionSession::summaryPreferencesChanged);
    assign(busyIDs_, {}, &CompanionSession::busyIDsChanged);
    assign(articleTitles_, {}, &CompanionSession::articleTitlesChanged);
    setPairingStatus(std::nullopt);
    assign(automaticOverride_, std::optional<bool>(), &CompanionSession::automaticOverrideChanged);
}

// --- Role and computed state ---

bool CompanionSession::isPrimary() const
{
    return !isPreview_ && !connectionFactory_ && !clientDeviceIDOverride_;
}

bool CompanionSession::isAutomatic() const
{
    if (automaticOverride_)
        return *automaticOverride_;
    return cache_.control && cache_.control->automaticEnabled;
}

std::optional<QUuid> CompanionSession::selectedMacID() const
{
    if (isPrimary()) {
        for (const auto& session : macClientSessions_) {
            if (session->selectedMacID() == worker_->macID())
                return worker_->macID();
        }
        return std::nullopt;
    }
    if (hasPendingDisconnect() || !cache_.control)
        return std::nullopt;
    return cache_.control->activeMacID();
}

bool CompanionSession::hasPendingControlCommand() const
{
    for (const CompanionOutboxEntry& entry : pending_) {
        const auto& value = entry.command.value();
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(value)
            || std::holds_alternative<CompanionCommand::SelectMac>(value)
            || std::holds_alternative<CompanionCommand::SetAutomatic>(value)
            || std::holds_alternative<CompanionCommand::SetLanguage>(value))
            return true;
    }
    return false;
}

bool CompanionSession::hasPendingDisconnect() const
{
    for (const CompanionOutboxEntry& entry : pending_) {
        if (std::holds_alternative<CompanionCommand::DisconnectMac>(entry.command.value()))
            return true;
    }
    return false;
}

std::optional<QUuid> CompanionSession::requestID(const QUuid& bookmarkID) const
{
    for (auto entry = pending_.rbegin(); entry != pending_.rend(); ++entry) {
        if (const auto* submit = entry->command.asSubmit(); submit && submit->job.bookmarkID == bookmarkID)
            return submit->job.requestID;
    }
    for (const CompanionHead& head : cache_.heads) {
        if (head.bookmarkID == bookmarkID)
            return head.currentRequestID;
    }
    for (const SharedCompanionStore::Entry& entry : intakeEntries_) {
        if (entry.canonicalID && *entry.canonicalID == bookmarkID
            && entry.status != SharedCompanionStore::Status::cancelled
            && entry.status != SharedCompanionStore::Status::expired)
            return entry.id;
    }
    return std::nullopt;
}

// --- Lifecycle ---

void CompanionSession::start()
{
    requireMainThread("CompanionSession::start");
    if (isStopped_ || isPreview_ || loop_)
        return;
    const std::weak_ptr<CompanionSession> weak = weak_from_this();
    assign(loop_, std::optional<Task>(Task::start([weak](std::stop_token stop) {
               return runLoop(weak, stop, syncPause, &CompanionSession::syncRound);
           })),
           &CompanionSession::loopChanged);
    assign(heartbeatLoop_, std::optional<Task>(Task::start([weak](std::stop_token stop) {
               return runLoop(weak, stop, heartbeatPause, &CompanionSession::heartbeatRound);
           })),
           &CompanionSession::heartbeatLoopChanged);
    if (accountObserver_)
        return;
    assign(accountObserver_,
           std::optional<Task>(Task::start([weak](std::stop_token stop) { return observeAccountChanges(weak, stop); })),
           &CompanionSession::accountObserverChanged);
}

void CompanionSession::halt()
{
    requireMainThread("CompanionSession::halt");
    if (isStopped_)
        return;
    assign(isStopped_, true, &CompanionSession::isStoppedChanged);
    setConnectionState(CompanionConnectionState::stopped);
    setEpoch(Uuid::random());
    cancel(loop_);
    cancel(accountObserver_);
    cancel(refreshTask_);
    cancel(sourceDeliveryTask_);
    cancel(heartbeatLoop_);
    if (!sharesWorker_) {
        worker_->setStopping(true);
        worker_->cancelCurrentWork();
    }
    for (const auto& session : macClientSessions_)
        session->halt();
}

QCoro::Task<void> CompanionSession::checkpoint()
{
    requireMainThread("CompanionSession::checkpoint");
    const auto self = shared_from_this();
    if (!retainedRepository_)
        throw CancellationError();
    if (auto* repository = dynamic_cast<SqliteBookmarkRepository*>(retainedRepository_.get()))
        repository->save();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions_;
    for (const auto& session : sessions) {
        auto phone = session->checkpoint();
        co_await std::move(phone);
    }
    if (binding_) {
        const Binding current = *binding_;
        current.store->save();
        if (current.intake) {
            current.intake->changes().checkpoint();
            (void)current.intake->store().entries(current.scope);
        }
    }
    // Only a session the worker runs for has unsaved work without a store stack: a phone session
    // that neither owns nor drives the shared worker keeps nothing the worker changes.
    if (!binding_ && worker_->isRunning() && touchesWorker())
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
}

QCoro::Task<void> CompanionSession::stop()
{
    requireMainThread("CompanionSession::stop");
    const auto self = shared_from_this();
    halt();
    const std::optional<Task> loop = loop_;
    const std::optional<Task> observer = accountObserver_;
    const std::optional<Task> round = refreshTask_;
    const std::optional<Task> delivery = sourceDeliveryTask_;
    for (const auto* task : {&loop, &observer, &round, &delivery})
        cancel(*task);
    cancel(heartbeatLoop_);
    if (!sharesWorker_)
        worker_->cancelCurrentWork();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions_;
    for (const auto& session : sessions) {
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    setMacClientSessions({});
    if (heartbeatLoop_) {
        const Task heartbeat = *heartbeatLoop_;
        auto ended = heartbeat.finished();
        co_await std::move(ended);
    }
    assign(heartbeatLoop_, std::optional<Task>(), &CompanionSession::heartbeatLoopChanged);
    setPairingStatus(std::nullopt);
    if (!sharesWorker_) {
        try {
            auto stopping = worker_->stop();
            co_await std::move(stopping);
        } catch (...) {}
    }
    for (const auto* task : {&loop, &observer, &round, &delivery}) {
        if (*task) {
            auto ended = (*task)->finished();
            co_await std::move(ended);
        }
    }
    assign(loop_, std::optional<Task>(), &CompanionSession::loopChanged);
    assign(accountObserver_, std::optional<Task>(), &CompanionSession::accountObserverChanged);
    setRefreshTask(std::nullopt);
    assign(sourceDeliveryTask_, std::optional<Task>(), &CompanionSession::sourceDeliveryTaskChanged);
    setBinding(std::nullopt);
}

// --- Loops ---

QCoro::Task<void> CompanionSession::runLoop(std::weak_ptr<CompanionSession> weak, std::stop_token stop,
                                            std::chrono::seconds pause,
                                            QCoro::Task<void> (CompanionSession::*round)(std::stop_token))
{
    while (!stop.stop_requested()) {
        // Held for the round and its pause; released before the next round looks again.
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session)
            co_return;
        MonotonicClock& clock = session->environment_->monotonicClock;
        try {
            auto running = ((*session).*round)(stop);
            co_await std::move(running);
        } catch (...) {
            // A failed round waits for the next one.
        }
        try {
            // Counted from the end of the round.
            auto pausing = clock.sleepUntil(clock.now() + pause, stop);
            co_await std::move(pausing);
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

QCoro::Task<void> CompanionSession::syncRound(std::stop_token stop)
{
    const Task round = refresh();
    auto joined = round.finished(stop);
    co_await std::move(joined);
}

QCoro::Task<void> CompanionSession::heartbeatRound(std::stop_token stop)
{
    auto ensuring = ensureBinding(stop);
    const Binding binding = co_await std::move(ensuring);
    if (isPrimary()) {
        const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions_;
        for (const auto& session : sessions) {
            if (!session->binding_)
                continue;
            const Binding phone = *session->binding_;
            auto control = phone.sync->refreshControl(stop);
            co_await std::move(control);
            auto reloading = session->reload(phone);
            co_await std::move(reloading);
        }
    }
    auto control = binding.sync->refreshControl(stop);
    co_await std::move(control);
    auto reloading = reload(binding);
    co_await std::move(reloading);
    if (!binding_ || binding_->id != binding.id)
        co_return;
    CompanionStatus status;
    status.macID = worker_->macID();
    status.lastResponseAt = environment_->clock.now();
    status.stateRaw = worker_->macState();
    const std::shared_ptr<CompanionSyncService> sync = binding.sync;
    const std::shared_ptr<CompanionStatusPublisher> publisher = binding.statusPublisher;
    try {
        auto publishing = publisher->publish(
            status,
            [sync](CompanionStatus published, std::stop_token saveStop) -> QCoro::Task<void> {
                auto saving = sync->publishStatus(std::move(published), saveStop);
                co_await std::move(saving);
            },
            stop);
        co_await std::move(publishing);
    } catch (...) {}
}

QCoro::Task<void> CompanionSession::observeAccountChanges(std::weak_ptr<CompanionSession> weak, std::stop_token stop)
{
    // A signal does not queue: every emission is counted, and each one gets its own full reset,
    // one after another.
    struct Arrivals {
        int count = 0;
        std::shared_ptr<Completion<void>> wake;
    };
    auto arrivals = std::make_shared<Arrivals>();
    QObject receiver;
    {
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session)
            co_return;
        QObject::connect(&session->environment_->container, &CloudContainer::accountChanged, &receiver, [arrivals] {
            ++arrivals->count;
            if (auto wake = std::exchange(arrivals->wake, nullptr))
                wake->complete();
        });
    }
    while (true) {
        if (arrivals->count == 0) {
            arrivals->wake = std::make_shared<Completion<void>>();
            const auto wake = arrivals->wake;
            try {
                auto waiting = wake->wait(stop);
                co_await std::move(waiting);
            } catch (const CancellationError&) {
                co_return;
            }
            continue;
        }
        --arrivals->count;
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session || stop.stop_requested())
            co_return;
        auto reset = session->handleAccountChange();
        co_await std::move(reset);
    }
}

QCoro::Task<void> CompanionSession::handleAccountChange()
{
    const auto self = shared_from_this();
    setConnectionState(CompanionConnectionState::checking);
    try {
        invalidateSourceHandoffs();
    } catch (...) {
        setMessageKey(companionMessageKey(std::current_exception()));
    }
    cancel(refreshTask_);
    setRefreshTask(std::nullopt);
    assign(refreshID_, Uuid::random(), &CompanionSession::refreshIDChanged);
    cancel(sourceDeliveryTask_);
    assign(sourceDeliveryTask_, std::optional<Task>(), &CompanionSession::sourceDeliveryTaskChanged);
    setEpoch(Uuid::random());
    cancel(loop_);
    cancel(heartbeatLoop_);
    if (!sharesWorker_)
        worker_->cancelCurrentWork();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions_;
    for (const auto& session : sessions) {
        // Its settings file would otherwise keep the old account's scope for the paths that read
        // it without a binding.
        if (session->binding_ && session->binding_->intake) {
            try {
                session->binding_->intake->invalidate();
            } catch (...) {}
        }
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    setMacClientSessions({});
    if (binding_ && binding_->intake) {
        try {
            binding_->intake->invalidate();
        } catch (...) {}
    }
    setBinding(std::nullopt);
    clearAccountState();
    setMessageKey(QStringLiteral("companion.connecting"));
    assign(heartbeatLoop_, std::optional<Task>(), &CompanionSession::heartbeatLoopChanged);
    assign(loop_, std::optional<Task>(), &CompanionSession::loopChanged);
    start();
}

}  // namespace pellora
