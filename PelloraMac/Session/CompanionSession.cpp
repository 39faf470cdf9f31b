/*
 * Runs a companion session from construction to shutdown. start() launches a sync loop and a
 * heartbeat, both driven by runLoop, and an observer that starts the session over when the cloud
 * account changes. The tasks hold the session weakly and lock it step by step. halt() marks the
 * session stopped and cancels without waiting; stop() then waits for the tasks and empties their
 * slots. The same code serves the Mac's own session and its phone sessions, which the primary
 * halts, saves and stops along with itself.
 */
#include "PelloraMac/Session/CompanionSession.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraMac/Session/CompanionSessionConnector.h"
#include "PelloraMac/Session/CompanionSessionFailure.h"
#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <variant>

PELLORA_LOGGING_CATEGORY(lcSession, "Companion")

namespace pellora {

// weak_from_this() yields nothing while the constructor runs, so no task can be launched there:
// the caller gets an idle session and calls start() on it.
std::shared_ptr<CompanionSession> CompanionSession::create(
    std::shared_ptr<const CompanionSessionEnvironment> environment, Options options)
{
    requireMainThread("CompanionSession::create");
    return std::make_shared<CompanionSession>(PrivateTag{}, std::move(environment), std::move(options));
}

// The body's order matters: isPreview_ and connectionFactory_ are set before the later branches
// test them, and the factory is moved out of the options only after deviceContext_ has looked at
// it in the initialiser list.
CompanionSession::CompanionSession(PrivateTag, std::shared_ptr<const CompanionSessionEnvironment> environment,
                                   Options options)
    : environment_(std::move(environment)), deviceContext_(*this, !options.isPreview && !options.connectionFactory)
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
        setClientIdentity(CompanionClientIdentity{previewClientID, QStringLiteral("iPhone")});
        if (options.previewCache) {
            setCache(*options.previewCache);
            setSummarySnapshot(CompanionSummarySnapshot(cache(), {}, {}, {}, {}, std::nullopt));
            setLastSync(environment_->clock.now());
            setMessageKey(QStringLiteral("companion.connected"));
            setConnectionState(CompanionConnectionState::connected);
        }
    }
    if (!isPreview_ && !connectionFactory_) {
        // The phone's context as its control record carries it; the provider belongs to the
        // session, so it may read the session's cache.
        setDeviceContextProvider([this] {
            if (!cache().control || !cache().control->deviceContext)
                throw CompanionTransportFailure(CompanionTransportFailure::Case::invalidRecord);
            return *cache().control->deviceContext;
        });
    }
    if (options.sharedWorker) {
        // A phone session works through the primary's worker and never cancels or stops it.
        setWorker(std::move(options.sharedWorker));
        setSharesWorker(true);
    } else {
        const bool persists = !isPreview_ && !connectionFactory_;
        setWorker(std::make_shared<CompanionMacWorker>(
            persists, false, environment_->defaults, environment_->checkSystemModel, environment_->clock,
            environment_->monotonicClock, environment_->powerSource, environment_->thermalState, environment_->locale));
    }
}

CompanionSession::~CompanionSession()
{
    // Tasks of a released session find it gone at their next step.
    cancelTask(loop());
    cancelTask(heartbeatLoop());
    cancelTask(accountObserver());
}

// --- Role ---

bool CompanionSession::isPrimary() const
{
    return !isPreview_ && !connectionFactory_ && !clientDeviceIDOverride_;
}

std::optional<QUuid> CompanionSession::selectedMacID() const
{
    if (isPrimary()) {
        // The phones' own calls take the branch below, so the recursion ends after one level. One
        // match is enough: if phone A selects another Mac and phone B this one, the result is this
        // Mac's id.
        for (const auto& session : macClientSessions()) {
            if (session->selectedMacID() == worker().macID())
                return worker().macID();
        }
        return std::nullopt;
    }
    if (hasPendingDisconnect() || !cache().control)
        return std::nullopt;
    return cache().control->activeMacID();
}

// --- Lifecycle ---

void CompanionSession::start()
{
    requireMainThread("CompanionSession::start");
    if (isStopped() || isPreview() || loop())
        return;
    // A strong pointer inside a task that the session itself stores would form a cycle and keep
    // the session alive.
    const std::weak_ptr<CompanionSession> weak = weak_from_this();
    setLoop(std::optional<Task>(Task::start(
        [weak](std::stop_token stop) { return runLoop(weak, stop, syncPause, &CompanionSession::syncRound); })));
    setHeartbeatLoop(std::optional<Task>(Task::start([weak](std::stop_token stop) {
        return runLoop(weak, stop, heartbeatPause, &CompanionSession::heartbeatRound);
    })));
    // After an account change the observer is still running, because it is the task that called
    // handleAccountChange(). A second one would reset the session twice for each change.
    if (accountObserver())
        return;
    setAccountObserver(
        std::optional<Task>(Task::start([weak](std::stop_token stop) { return observeAccountChanges(weak, stop); })));
}

void CompanionSession::halt()
{
    requireMainThread("CompanionSession::halt");
    if (isStopped())
        return;
    setIsStopped(true);
    setConnectionState(CompanionConnectionState::stopped);
    // A flow suspended in an await compares its copied epoch when it resumes, so the new value
    // keeps it from writing even when the cancellation reaches it too late.
    setEpoch(Uuid::random());
    cancelTask(loop());
    cancelTask(accountObserver());
    cancelTask(refreshTask());
    cancelTask(sourceDeliveryTask());
    cancelTask(heartbeatLoop());
    if (!sharesWorker()) {
        worker().setStopping(true);
        worker().cancelCurrentWork();
    }
    for (const auto& session : macClientSessions())
        session->halt();
}

QCoro::Task<void> CompanionSession::checkpoint()
{
    requireMainThread("CompanionSession::checkpoint");
    const auto self = shared_from_this();
    if (!retainedRepository())
        throw CancellationError();
    if (auto* repository = dynamic_cast<SqliteBookmarkRepository*>(retainedRepository().get()))
        repository->save();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions();
    for (const auto& session : sessions) {
        auto phone = session->checkpoint();
        co_await std::move(phone);
    }
    // Read after the phones' awaits, so this is the binding as it stands now; nothing below
    // suspends, so it cannot change before the end.
    if (binding()) {
        const Binding current = *binding();
        current.store->save();
        if (current.intake) {
            current.intake->changes().checkpoint();
            (void)current.intake->store().entries(current.scope);
        }
    }
    // Only a session the worker runs for has unsaved work without a store stack: a phone session
    // that neither owns nor drives the shared worker keeps nothing the worker changes.
    if (!binding() && worker().isRunning() && touchesWorker())
        throw CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable);
}

QCoro::Task<void> CompanionSession::stop()
{
    requireMainThread("CompanionSession::stop");
    const auto self = shared_from_this();
    halt();
    // Handles are copied because the slots may be replaced or emptied while this coroutine is
    // suspended, and the tasks found here still have to be awaited.
    const std::optional<Task> syncing = loop();
    const std::optional<Task> observer = accountObserver();
    const std::optional<Task> round = refreshTask();
    const std::optional<Task> delivery = sourceDeliveryTask();
    // Repeats part of halt(), which returns at once on a session already stopped and would miss a
    // task stored since then.
    for (const auto* task : {&syncing, &observer, &round, &delivery})
        cancelTask(*task);
    cancelTask(heartbeatLoop());
    if (!sharesWorker())
        worker().cancelCurrentWork();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions();
    for (const auto& session : sessions) {
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    setMacClientSessions({});
    if (heartbeatLoop()) {
        const Task heartbeat = *heartbeatLoop();
        auto ended = heartbeat.finished();
        co_await std::move(ended);
    }
    setHeartbeatLoop(std::optional<Task>());
    setPairingStatus(std::nullopt);
    if (!sharesWorker()) {
        // A worker that fails to stop must not keep the remaining tasks from being awaited and the
        // slots from being emptied.
        try {
            auto stopping = worker().stop();
            co_await std::move(stopping);
        } catch (...) {}
    }
    for (const auto* task : {&syncing, &observer, &round, &delivery}) {
        if (*task) {
            auto ended = (*task)->finished();
            co_await std::move(ended);
        }
    }
    setLoop(std::optional<Task>());
    setAccountObserver(std::optional<Task>());
    setRefreshTask(std::nullopt);
    setSourceDeliveryTask(std::optional<Task>());
    // Cleared after the tasks have ended, since a round finishing above may still use the binding.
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
        MonotonicClock& clock = session->environment().monotonicClock;
        try {
            auto running = ((*session).*round)(stop);
            co_await std::move(running);
        } catch (...) {
            // A failed round waits for the next one.
        }
        // A round that threw because of the stop also arrives here, and the sleep then ends the
        // loop with CancellationError. With the 15 s sync pause, a round that takes 4 s is
        // followed by the next one 19 s after its own start.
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
    // The loop's stop token goes to the wait and not to the round, which is a task of its own;
    // halt() cancels that one through refreshTask().
    const Task round = refresh();
    auto joined = round.finished(stop);
    co_await std::move(joined);
}

QCoro::Task<void> CompanionSession::heartbeatRound(std::stop_token stop)
{
    auto ensuring = ensureBinding(stop);
    const Binding binding = co_await std::move(ensuring);
    // The primary's selectedMacID() is worked out from the phones' cached control records, so
    // those are refreshed on this short beat too. A phone without a binding has no sync service to
    // ask and is skipped.
    if (isPrimary()) {
        const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions();
        for (const auto& session : sessions) {
            if (!session->binding())
                continue;
            const Binding phone = *session->binding();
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
    // The binding may have been replaced or cleared during the awaits, for example by an account
    // change; no status may go out through it then.
    if (!isCurrent(binding))
        co_return;
    CompanionStatus status;
    status.macID = worker().macID();
    status.lastResponseAt = environment().clock.now();
    status.stateRaw = worker().macState();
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
    // The connection's context object is a local of this coroutine, so the slot is disconnected
    // when the coroutine ends.
    QObject receiver;
    {
        // Locked just long enough to connect: held across the wait below, it would keep the
        // session alive as long as the observer waits.
        const std::shared_ptr<CompanionSession> session = weak.lock();
        if (!session)
            co_return;
        QObject::connect(&session->environment().container, &CloudContainer::accountChanged, &receiver, [arrivals] {
            ++arrivals->count;
            // Taken out before it is completed, so a second emission that arrives before the
            // observer resumes only raises the count and does not complete the same object twice.
            if (auto wake = std::exchange(arrivals->wake, nullptr))
                wake->complete();
        });
    }
    while (true) {
        // Waits only when nothing is counted. Two changes during one reset leave the count at 2;
        // the next two passes take it to 1 and then 0, with a reset each, before the observer
        // waits again.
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
    if (isPrimary())
        qCInfo(lcSession) << "the signed-in account changed; the companion starts over for it";
    setConnectionState(CompanionConnectionState::checking);
    try {
        invalidateSourceHandoffs();
    } catch (...) {
        setMessageKey(companionMessageKey(std::current_exception()));
    }
    cancelTask(refreshTask());
    setRefreshTask(std::nullopt);
    setRefreshID(Uuid::random());
    cancelTask(sourceDeliveryTask());
    setSourceDeliveryTask(std::optional<Task>());
    // Renewed before the first await, so old flows that resume while the phones are stopping
    // already see a different epoch.
    setEpoch(Uuid::random());
    // Both loops are cancelled but the observer is not: this coroutine runs inside it, and
    // cancelling it would end the watch for later changes.
    cancelTask(loop());
    cancelTask(heartbeatLoop());
    if (!sharesWorker())
        worker().cancelCurrentWork();
    const std::vector<std::shared_ptr<CompanionSession>> sessions = macClientSessions();
    for (const auto& session : sessions) {
        // Its settings file would otherwise keep the old account's scope for the paths that read
        // it without a binding.
        if (session->binding() && session->binding()->intake) {
            // Has to come before stop(), which clears the phone's binding and with it the way to
            // its intake.
            try {
                session->binding()->intake->invalidate();
            } catch (...) {}
        }
        auto stopping = session->stop();
        co_await std::move(stopping);
    }
    setMacClientSessions({});
    if (binding() && binding()->intake) {
        try {
            binding()->intake->invalidate();
        } catch (...) {}
    }
    setBinding(std::nullopt);
    clearAccountState();
    setMessageKey(QStringLiteral("companion.connecting"));
    // start() does nothing while a loop is stored, so the slots of the cancelled loops are emptied
    // first. If the session was halted during the awaits above, start() returns at its stopped
    // check and nothing runs again.
    setHeartbeatLoop(std::optional<Task>());
    setLoop(std::optional<Task>());
    start();
}

}  // namespace pellora
