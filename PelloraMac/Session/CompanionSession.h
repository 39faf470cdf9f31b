#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeCoordinator.h"
#include "PelloraKit/CompanionRecords/CompanionRegisteredClient.h"
#include "PelloraKit/CompanionRecords/CompanionStatus.h"
#include "PelloraKit/CompanionRecords/CompanionStatusPublisher.h"
#include "PelloraKit/CompanionStores/CompanionAliasStore.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionLocalStore.h"
#include "PelloraKit/CompanionStores/CompanionOutboxEntry.h"
#include "PelloraKit/CompanionStores/CompanionSourceHandoffStore.h"
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/CompanionSync/CompanionSyncService.h"
#include "PelloraKit/Library/CompanionRequestState.h"
#include "PelloraKit/Library/LocalProcessingExecutionState.h"
#include "PelloraKit/StoreSync/SyncedBookmarkMergeResult.h"
#include "PelloraMac/Session/CompanionSessionEnvironment.h"
#include "PelloraMac/Worker/CompanionConnectionState.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "PelloraShareCore/Identity/CompanionClientIdentity.h"
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace pellora {

class Bookmark;
class BookmarkRepository;
class CompanionTransport;

// The Mac side of the companion: one session per role. The primary session is the Mac's own,
// built once at launch and started by the controller; its rounds sync its own account store, list
// the phones registered for this Mac and keep and drive one phone session per phone. A phone
// session speaks for one phone (`clientDeviceIDOverride`): its rounds sync that phone's records,
// run the share-intake steps, deliver source hand-offs and hand the shared worker its work. A
// preview session shows fixture data and never runs.
//
// Sessions are owned through std::shared_ptr (create()); their tasks hold them weakly between
// rounds and strongly while a round runs, so a session dropped mid-round lives until its running
// tasks end. Main thread only: every operation calls requireMainThread.
//
// Stale work is recognised by identifiers: `epoch` (renewed by halt, account change and account
// loss) is copied at the start of a flow and compared before the flow writes; the binding's `id`
// is compared after awaited store and cloud work. Cancellation errors are never reported.
//
// Observation: each property has a NOTIFY signal, emitted only when an assignment changes the
// value (task handles and the worker by identity); `binding`, `summarySnapshot`, `handoffStores`,
// `macClientSessions` and the hooks notify on every assignment, and in-place edits of the
// collections (busyIDs, …) notify whatever they did.
class CompanionSession final : public QObject, public std::enable_shared_from_this<CompanionSession> {
    Q_OBJECT

public:
    using Task = TaskHandle<void>;

    // The store stack of one account scope. Copies share the stores; flows that await keep a copy
    // and compare its `id` with the session's binding afterwards.
    struct Binding {
        QUuid id;
        QString scope;
        std::shared_ptr<CompanionTransport> transport;  // what `sync` writes through
        std::shared_ptr<CompanionLocalStore> store;
        std::shared_ptr<CompanionAliasStore> aliases;
        std::shared_ptr<CompanionSyncService> sync;
        std::shared_ptr<CompanionIntakeCoordinator> intake;  // phone sessions with an intake store only
        std::shared_ptr<CompanionStatusPublisher> statusPublisher;
    };

    // One share intake the menu shows before (or instead of) a job: waiting, being fetched,
    // failed or expired, or a cancellation still on its way. `id` is the intake's id, which the job
    // it turns into carries as its request id.
    struct IntakeRow {
        QUuid id;
        QUuid bookmarkID;
        std::optional<QString> title;
        CompanionRequestState requestState;
        Date createdAt;

        friend bool operator==(const IntakeRow&, const IntakeRow&) = default;
    };

    // What an injected connection factory supplies in place of the default stack.
    struct Connection {
        QString scope;
        std::shared_ptr<CompanionTransport> transport;
        std::shared_ptr<CompanionLocalStore> store;
        std::shared_ptr<CompanionAliasStore> aliases;
        std::shared_ptr<CompanionSyncService> sync;
        std::shared_ptr<CompanionIntakeCoordinator> intake;
    };
    using ConnectionFactory = std::function<QCoro::Task<Connection>(std::stop_token)>;

    // The initialiser's arguments. The primary passes only `repository`; a phone session gets the
    // primary's repository, its intake store, its phone's id and the primary's worker.
    struct Options {
        std::shared_ptr<BookmarkRepository> repository;
        bool isPreview = false;
        std::optional<CompanionCachedPage> previewCache;
        std::optional<SharedCompanionStore> intakeStore;
        std::optional<QString> handoffDirectory;  // default: Application Support "CompanionV2"
        ConnectionFactory connectionFactory;
        std::optional<QUuid> clientDeviceIDOverride;
        // The worker to share (then `sharesWorker` is true); without one the session builds its own.
        std::shared_ptr<CompanionMacWorker> sharedWorker;
    };

    using DeviceContextProvider = std::function<CompanionDeviceContext()>;
    using MergeReady = std::function<void()>;
    using LocalAIAvailability = std::function<std::optional<bool>()>;
    using LocalExecution = std::function<LocalProcessingExecutionState(const QUuid&)>;

    static constexpr std::chrono::seconds syncPause{15};
    static constexpr std::chrono::seconds heartbeatPause{5};
    static inline const QUuid previewClientID = QUuid(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);

    static std::shared_ptr<CompanionSession> create(std::shared_ptr<const CompanionSessionEnvironment> environment,
                                                    Options options);
    ~CompanionSession() override;

    const CompanionSessionEnvironment& environment() const { return *environment_; }
    const std::shared_ptr<const CompanionSessionEnvironment>& sharedEnvironment() const { return environment_; }

    // --- Constants ---
    const ConnectionFactory& connectionFactory() const { return connectionFactory_; }
    const std::optional<SharedCompanionStore>& intakeStore() const { return intakeStore_; }
    const std::optional<QUuid>& clientDeviceIDOverride() const { return clientDeviceIDOverride_; }
    const QString& handoffDirectory() const { return handoffDirectory_; }
    bool isPreview() const { return isPreview_; }
    const std::shared_ptr<BookmarkRepository>& retainedRepository() const { return retainedRepository_; }

    // --- Observable state ---
    const std::optional<CompanionClientIdentity>& clientIdentity() const { return clientIdentity_; }
    const DeviceContextProvider& deviceContextProvider() const { return deviceContextProvider_; }
    const std::vector<SharedCompanionStore::Entry>& intakeEntries() const { return intakeEntries_; }
    const std::vector<ShareCompanionIntake>& receivedIntakes() const { return receivedIntakes_; }
    const std::optional<Binding>& binding() const { return binding_; }
    const std::optional<Task>& loop() const { return loop_; }
    const std::optional<Task>& accountObserver() const { return accountObserver_; }
    const std::optional<Task>& refreshTask() const { return refreshTask_; }
    const QUuid& refreshID() const { return refreshID_; }
    const std::optional<Task>& sourceDeliveryTask() const { return sourceDeliveryTask_; }
    const std::optional<QUuid>& deliveringSources() const { return deliveringSources_; }
    const std::map<QString, std::shared_ptr<CompanionSourceHandoffStore>>& handoffStores() const
    {
        return handoffStores_;
    }
    const std::set<QString>& invalidatedSourceScopes() const { return invalidatedSourceScopes_; }
    const QUuid& reloadRevision() const { return reloadRevision_; }
    bool hasDeferredMerge() const { return hasDeferredMerge_; }
    const MergeReady& onMergeReady() const { return onMergeReady_; }
    const LocalAIAvailability& localAIAvailability() const { return localAIAvailability_; }
    const LocalExecution& localExecution() const { return localExecution_; }
    const QUuid& epoch() const { return epoch_; }
    const CompanionCachedPage& cache() const { return cache_; }
    const std::vector<CompanionOutboxEntry>& pending() const { return pending_; }
    const std::set<QUuid>& busyIDs() const { return busyIDs_; }
    const QString& messageKey() const { return messageKey_; }
    const std::optional<Date>& lastSync() const { return lastSync_; }
    CompanionConnectionState connectionState() const { return connectionState_; }
    bool isDisconnectingMac() const { return isDisconnectingMac_; }
    const CompanionSummarySnapshot& summarySnapshot() const { return summarySnapshot_; }
    const std::optional<bool>& automaticOverride() const { return automaticOverride_; }
    const std::map<QUuid, bool>& summaryPreferences() const { return summaryPreferences_; }
    const std::map<QUuid, QString>& articleTitles() const { return articleTitles_; }
    const std::optional<Task>& heartbeatLoop() const { return heartbeatLoop_; }
    const std::optional<CompanionStatus>& pairingStatus() const { return pairingStatus_; }
    CompanionMacWorker& worker() const { return *worker_; }
    const std::shared_ptr<CompanionMacWorker>& sharedWorker() const { return worker_; }
    bool sharesWorker() const { return sharesWorker_; }
    bool drivesWorker() const { return drivesWorker_; }
    const std::vector<std::shared_ptr<CompanionSession>>& macClientSessions() const { return macClientSessions_; }
    bool isStopped() const { return isStopped_; }

    // --- Hooks the composition root installs (on the primary or preview session only) ---
    void setOnMergeReady(MergeReady hook);
    void setLocalAIAvailability(LocalAIAvailability hook);
    void setLocalExecution(LocalExecution hook);
    void setDeviceContextProvider(DeviceContextProvider provider);

    // --- Role and computed state ---

    // Not a preview, no connection factory, no client-device override.
    bool isPrimary() const;
    // The override when set, else the cached control's automatic flag; false without a control.
    bool isAutomatic() const;
    // The primary: this Mac's id while a phone session selects it. A phone session: nil while a
    // disconnect is queued, else the cached control's active Mac.
    std::optional<QUuid> selectedMacID() const;
    // The outbox holds a disconnectMac, selectMac, setAutomatic or setLanguage command.
    bool hasPendingControlCommand() const;
    // The outbox holds a disconnectMac command (of any Mac).
    bool hasPendingDisconnect() const;
    // The request that stands for a bookmark: the newest queued submit, else the first cached
    // head, else the first live app-group entry merged into it; nil otherwise.
    std::optional<QUuid> requestID(const QUuid& bookmarkID) const;
    // How far the bookmark's companion request has got, from the cached page, the outbox, the
    // app-group entries and the received intakes.
    CompanionRequestState requestState(const QUuid& bookmarkID) const;
    // The share intakes the menu shows beside the jobs: received intakes not yet jobs, intakes the
    // cache holds a reservation for, and cancellations still on their way; oldest first. Rows
    // whose request completed or was cancelled are left out.
    std::vector<IntakeRow> intakeRows() const;

    // --- Lifecycle (the controller's start and shutdown) ---

    // Starts the sync loop, the heartbeat and the account observer; nothing on a stopped or
    // preview session, or when the loop runs.
    void start();
    // Stops new work at once: stopped state, a new epoch, every task cancelled, an owned worker
    // stopping. Idempotent.
    void halt();
    // Makes the state durable: the library repository, every phone session, the local store and
    // the intake files. Throws their errors; CancellationError without a repository;
    // CompanionStoreFailure(persistenceUnavailable) when the worker runs for this session (it owns
    // or drives it) and no store stack is left.
    QCoro::Task<void> checkpoint();
    // Halts, then waits for everything to end: heartbeat, phone sessions, an owned worker, then the
    // loop, observer, round and delivery. Never fails.
    QCoro::Task<void> stop();

    // --- Rounds ---

    // The running round, or a new one; a task that ends at once on a stopped or preview session.
    // Await value() (with your own stop token) to join; stopping a joiner does not stop the round.
    Task refresh();

    // --- Store stack ---

    // The installed binding, or a new one built for the signed-in account, installed, swept and
    // loaded. CancellationError when stopped, a preview, cancelled, or the epoch changed during the
    // account query.
    QCoro::Task<Binding> ensureBinding(std::stop_token stop = {});
    // Applies the binding's cached page, outbox and preferences to the session (and, for a session
    // that owns or drives the worker, to the worker). Nothing when the binding was replaced or a
    // later reload started.
    QCoro::Task<void> reload(Binding binding);
    // The default acquisition step: a fresh page fetcher, readability engine (5 s) and extractor
    // per intake, without diagnostics.
    static QCoro::Task<CompanionIntakeSource> acquireIntakeSource(ShareCompanionIntake intake, std::stop_token stop);

    // --- Hand-off stores ---

    // `handoffDirectory`, plus the client identity's upper-case id for a session with an identity
    // and no connection factory.
    QString handoffBaseDirectory() const;
    // The open store of a scope, opened and registered on first use.
    std::shared_ptr<CompanionSourceHandoffStore> handoffStore(const QString& scope);
    // Empties the hand-off stores of every known scope and of the current account.
    void invalidateSourceHandoffs();

    // --- Commands ---

    // Queues a failed job's input again as a new request and refreshes; errors go to the failure
    // handling (cancellations and errors of an earlier epoch are dropped).
    QCoro::Task<void> retry(CompanionJob job);

    // Writes this Mac's status with a fresh pairing challenge and keeps it in `pairingStatus`.
    // Nothing without a ready model, when stopped, not connected, while a control command waits,
    // while disconnecting, or in a preview. A result of an earlier epoch or binding is dropped.
    QCoro::Task<void> renewPairingStatus();
    // The phone session whose client identity has this id (the receiver's own phone sessions
    // only); the receiver for nil or an unknown id.
    std::shared_ptr<CompanionSession> session(const std::optional<QUuid>& clientDeviceID);
    // Stops the worker on the bookmark's request, drops its hand-off and app-group entries, marks
    // its received intakes cancelled, queues a cancel command when a request stands for it, then
    // reloads and refreshes. Nothing runs after a failing step.
    QCoro::Task<void> cancel(QUuid bookmarkID);
    // Automatic mode off takes effect locally at once (the override is never undone); then the
    // command is queued and a refresh awaited.
    QCoro::Task<void> setAutomatic(bool enabled);
    // Releases this Mac from the phone, while it is the selected Mac: the worker held back, a
    // disconnectMac command queued, a refresh awaited (one more when one was running).
    QCoro::Task<void> disconnectMac();

    // --- Device context ---

    // The context stamped on inputs this session submits: none with a connection factory or in a
    // preview; else the provider's, refused (CompanionTransportFailure(invalidRecord)) when there
    // is no provider, the context is invalid or names another client than `clientIdentity`.
    std::optional<CompanionDeviceContext> currentDeviceContext() const;
    // The input with the current context, the cached control's active Mac and owner generation
    // (all three replaced); unchanged when there is no context.
    CompanionInput addressedInput(CompanionInput input) const;

    // --- Source hand-offs ---

    // The library bookmark a hand-off still stands for: same creation time, current extraction
    // policy, URL identity, title prefix, profile and stored fingerprint, which the hand-off's text
    // and the bookmark's own text (when it still has some) rebuild. Nil on any mismatch;
    // CancellationError without a repository; the repository's errors.
    std::shared_ptr<Bookmark> liveBookmark(const CompanionSourceHandoffEntry& entry);
    // Whether a hand-off may still go out under `binding` (the guard given to the intake
    // coordinator).
    bool canDeliverHandoff(const Binding& binding, const CompanionSourceHandoffEntry& entry,
                           CompanionSourceHandoffStore& store);
    // Starts the source-delivery task unless one is stored; nothing when stopped or a preview.
    void startSourceDelivery();

    // --- Library hooks ---

    // The library is about to delete a bookmark: its hand-offs go, its app-group entries are
    // cancelled. Throws the stores' errors.
    void willDeleteBookmark(const QUuid& bookmarkID);
    // Duplicate bookmarks are about to be merged into `result.survivingID`: the app-group entries
    // and the aliases follow the survivor. False (the merge deferred, `hasDeferredMerge` set) while
    // there is no store stack or no round has completed for it; true in a preview. Throws the
    // stores' errors.
    bool applyBookmarkMerge(const SyncedBookmarkMergeResult& result, const QList<SyncedBookmarkRecord>& records);
    // A bookmark's source text is ready: records a hand-off when automatic mode admits it (the
    // bookmark made in the current automatic period, a Mac selected), and stores the input's
    // fingerprint on the bookmark when it changed. Nothing when stopped, a preview, a disconnect
    // waits, automatic is off here, the bookmark is not eligible or has no input, or local
    // processing is available. persistenceUnavailable for a scope being discarded.
    void sourceReady(const std::shared_ptr<Bookmark>& bookmark);

    // --- Legacy state and preview ---

    // The summaries the earlier on-disk layout chose, for the legacy library export: the old local
    // and alias stores and the old app-group intake store of the account the old settings name,
    // else of the current binding; the empty snapshot without either. Nothing is cached and the
    // session is not changed. Throws the stores' errors.
    QCoro::Task<CompanionSummarySnapshot> legacySummarySnapshot();
    // Fills a preview session with a connected companion whose phone selected this Mac and, unless
    // `empty`, three requests (queued, completed, failed). Nothing on any other session.
    void loadPreviewFixture(bool empty);

signals:
    void clientIdentityChanged();
    void deviceContextProviderChanged();
    void intakeEntriesChanged();
    void receivedIntakesChanged();
    void bindingChanged();
    void loopChanged();
    void accountObserverChanged();
    void refreshTaskChanged();
    void refreshIDChanged();
    void sourceDeliveryTaskChanged();
    void deliveringSourcesChanged();
    void handoffStoresChanged();
    void invalidatedSourceScopesChanged();
    void reloadRevisionChanged();
    void hasDeferredMergeChanged();
    void onMergeReadyChanged();
    void localAIAvailabilityChanged();
    void localExecutionChanged();
    void epochChanged();
    void cacheChanged();
    void pendingChanged();
    void busyIDsChanged();
    void messageKeyChanged();
    void lastSyncChanged();
    void connectionStateChanged();
    void isDisconnectingMacChanged();
    void summarySnapshotChanged();
    void automaticOverrideChanged();
    void summaryPreferencesChanged();
    void articleTitlesChanged();
    void heartbeatLoopChanged();
    void pairingStatusChanged();
    void workerChanged();
    void sharesWorkerChanged();
    void drivesWorkerChanged();
    void macClientSessionsChanged();
    void isStoppedChanged();

private:
    friend struct CompanionSessionTestAccess;
    struct PrivateTag {};

public:
    CompanionSession(PrivateTag, std::shared_ptr<const CompanionSessionEnvironment> environment, Options options);

private:
    // Change test: store silently when equal, else store and notify.
    template <typename T>
    void assign(T& field, T value, void (CompanionSession::*changed)())
    {
        if (field == value)
            return;
        field = std::move(value);
        emit(this->*changed)();
    }
    // Types without equality, and in-place edits: always notify.
    template <typename T>
    void assignAlways(T& field, T value, void (CompanionSession::*changed)())
    {
        field = std::move(value);
        emit(this->*changed)();
    }
    template <typename T, typename Edit>
    void edit(T& field, Edit change, void (CompanionSession::*changed)())
    {
        change(field);
        emit(this->*changed)();
    }

    void setConnectionState(CompanionConnectionState state);
    void setMessageKey(const QString& key);
    void setEpoch(QUuid epoch) { assign(epoch_, epoch, &CompanionSession::epochChanged); }
    void setBinding(std::optional<Binding> binding);
    void setRefreshTask(std::optional<Task> task);
    void setDrivesWorker(bool drives);
    void setWorker(std::shared_ptr<CompanionMacWorker> worker);
    void setMacClientSessions(std::vector<std::shared_ptr<CompanionSession>> sessions);
    void setLastSync(std::optional<Date> time);
    void setPairingStatus(std::optional<CompanionStatus> status);
    // The cached state emptied: page, outbox copy, intake lists, snapshot, preferences, busy ids,
    // titles, pairing status, the automatic override.
    void clearAccountState();
    static CompanionSummarySnapshot emptySnapshot();
    static void cancel(const std::optional<Task>& task);
    // The worker runs for this session: it owns it, or drives it now.
    bool touchesWorker() const { return !sharesWorker_ || drivesWorker_; }
    QString sessionFolder() const;

    // Loops and observer (each holds the session weakly and strongly per round).
    // The sync loop (syncRound, 15 s) and the heartbeat (heartbeatRound, 5 s).
    static QCoro::Task<void> runLoop(std::weak_ptr<CompanionSession> weak, std::stop_token stop,
                                     std::chrono::seconds pause,
                                     QCoro::Task<void> (CompanionSession::*round)(std::stop_token));
    QCoro::Task<void> syncRound(std::stop_token stop);
    static QCoro::Task<void> observeAccountChanges(std::weak_ptr<CompanionSession> weak, std::stop_token stop);
    QCoro::Task<void> heartbeatRound(std::stop_token stop);
    QCoro::Task<void> handleAccountChange();

    // Rounds.
    QCoro::Task<void> runRefresh(std::stop_token stop);
    QCoro::Task<void> refreshPhone(std::stop_token stop);
    QCoro::Task<void> refreshRegisteredClients(std::stop_token stop);
    QCoro::Task<void> reloadAfterSyncPage(Binding binding, std::stop_token stop);
    // Turns the binding's hand-off entries into companion work: through the intake coordinator
    // for merged share intakes, else as a submit under the entry's id. One pass per binding; a
    // second call returns at once. Throws; the entry at hand stays unless already removed.
    QCoro::Task<void> deliverHandoffSources(Binding binding, std::stop_token stop);
    static QCoro::Task<void> runSourceDelivery(std::weak_ptr<CompanionSession> weak, QUuid taskEpoch,
                                               std::stop_token stop);
    void finishSourceDelivery(const QUuid& bindingID);
    // The delivery conditions evaluated again after a wait: the entry still live, its bookmark,
    // automatic mode, a selected Mac and the same automatic period. The bookmark, or nil.
    std::shared_ptr<Bookmark> deliverableBookmark(const CompanionSourceHandoffEntry& entry,
                                                  CompanionSourceHandoffStore& store);
    bool isCurrent(const Binding& binding) const { return binding_ && binding_->id == binding.id; }
    // Retires unlisted phone sessions and builds the missing ones; false when the round ends.
    QCoro::Task<bool> syncPhoneSessions(const std::vector<CompanionRegisteredClient>& clients);
    std::shared_ptr<CompanionSession> makePhoneSession(const CompanionRegisteredClient& client);

    // Failure handling: state and key, and on account loss the reset.
    void handleFailure(const std::exception_ptr& error);
    // A flow's failure: dropped when it is a cancellation or the epoch moved on since `startEpoch`.
    void reportFailure(const std::exception_ptr& error, const QUuid& startEpoch);

    // Commands and hooks.
    // Starts or joins a round and waits for it to end.
    QCoro::Task<void> joinRefresh();
    void finishDisconnect(bool queued);
    // The app-group settings emptied, so the next reload derives them from the control again.
    void clearShareSettings();
    // The binding's scope, else the app-group settings' scope; nil without either.
    std::optional<QString> hookScope() const;
    void rebuildSummarySnapshot(const std::optional<QString>& scope);

    // Store stack.
    Binding buildDefaultBinding(const QString& scope);
    void purgeOtherAccountHandoffs(const QString& scope);

    const std::shared_ptr<const CompanionSessionEnvironment> environment_;

    // Constants.
    ConnectionFactory connectionFactory_;
    std::optional<SharedCompanionStore> intakeStore_;
    std::optional<QUuid> clientDeviceIDOverride_;
    QString handoffDirectory_;
    bool isPreview_ = false;
    std::shared_ptr<BookmarkRepository> retainedRepository_;

    // Observable fields, in the order of the data model.
    std::optional<CompanionClientIdentity> clientIdentity_;
    DeviceContextProvider deviceContextProvider_;
    std::vector<SharedCompanionStore::Entry> intakeEntries_;
    std::vector<ShareCompanionIntake> receivedIntakes_;
    std::optional<Binding> binding_;
    std::optional<Task> loop_;
    std::optional<Task> accountObserver_;
    std::optional<Task> refreshTask_;
    QUuid refreshID_;
    std::optional<Task> sourceDeliveryTask_;
    std::optional<QUuid> deliveringSources_;
    std::map<QString, std::shared_ptr<CompanionSourceHandoffStore>> handoffStores_;
    std::set<QString> invalidatedSourceScopes_;
    QUuid reloadRevision_;
    bool hasDeferredMerge_ = false;
    MergeReady onMergeReady_;
    LocalAIAvailability localAIAvailability_;
    LocalExecution localExecution_;
    QUuid epoch_;
    CompanionCachedPage cache_ = CompanionCachedPage::empty();
    std::vector<CompanionOutboxEntry> pending_;
    std::set<QUuid> busyIDs_;
    QString messageKey_ = QStringLiteral("companion.connecting");
    std::optional<Date> lastSync_;
    CompanionConnectionState connectionState_ = CompanionConnectionState::checking;
    bool isDisconnectingMac_ = false;
    CompanionSummarySnapshot summarySnapshot_;
    std::optional<bool> automaticOverride_;
    std::map<QUuid, bool> summaryPreferences_;
    std::map<QUuid, QString> articleTitles_;
    std::optional<Task> heartbeatLoop_;
    std::optional<CompanionStatus> pairingStatus_;
    std::shared_ptr<CompanionMacWorker> worker_;
    bool sharesWorker_ = false;
    bool drivesWorker_ = false;
    std::vector<std::shared_ptr<CompanionSession>> macClientSessions_;
    bool isStopped_ = false;
};

}  // namespace pellora
