#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeCoordinator.h"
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
#include "PelloraMac/Worker/CompanionConnectionState.h"
#include "PelloraMac/Worker/CompanionMacWorker.h"
#include "PelloraShareCore/Identity/CompanionClientIdentity.h"
#include "PelloraShareCore/Identity/CompanionDeviceContext.h"
#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/TaskHandle.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pellora {

class CompanionSession;
class CompanionTransport;

// What a companion session shows and its parts share: every observable field with its NOTIFY
// signal, and the answers that follow from the fields alone. A setter notifies only when the value
// changes (task handles and the worker by identity); `binding`, `summarySnapshot`, `handoffStores`,
// `macClientSessions` and the hooks notify on every assignment, and the in-place edits (busy ids,
// the cache, …) notify whatever they did. The session's parts are its writers; a state may be built
// alone, empty. Main thread only.
class CompanionSessionState : public QObject {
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

    using DeviceContextProvider = std::function<CompanionDeviceContext()>;
    using MergeReady = std::function<void()>;
    using LocalAIAvailability = std::function<std::optional<bool>()>;
    using LocalExecution = std::function<LocalProcessingExecutionState(const QUuid&)>;
    using Sessions = std::vector<std::shared_ptr<CompanionSession>>;
    using HandoffStores = std::map<QString, std::shared_ptr<CompanionSourceHandoffStore>>;

    CompanionSessionState();
    ~CompanionSessionState() override;

    static CompanionSummarySnapshot emptySnapshot();
    // Asks a stored task to stop; nothing without one.
    static void cancelTask(const std::optional<Task>& task);

    // --- Fields ---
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
    const HandoffStores& handoffStores() const { return handoffStores_; }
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
    const Sessions& macClientSessions() const { return macClientSessions_; }
    bool isStopped() const { return isStopped_; }

    // --- Setters and edits ---
    void setClientIdentity(std::optional<CompanionClientIdentity> identity);
    void setDeviceContextProvider(DeviceContextProvider provider);
    void setIntakeEntries(std::vector<SharedCompanionStore::Entry> entries);
    void setReceivedIntakes(std::vector<ShareCompanionIntake> intakes);
    void setBinding(std::optional<Binding> binding);
    void setLoop(std::optional<Task> task);
    void setAccountObserver(std::optional<Task> task);
    void setRefreshTask(std::optional<Task> task);
    void setRefreshID(QUuid id);
    void setSourceDeliveryTask(std::optional<Task> task);
    void setDeliveringSources(std::optional<QUuid> bindingID);
    void setHandoffStores(HandoffStores stores);
    void addHandoffStore(const QString& scope, std::shared_ptr<CompanionSourceHandoffStore> store);
    void setInvalidatedSourceScopes(std::set<QString> scopes);
    void invalidateSourceScopes(const std::vector<QString>& scopes);
    void revalidateSourceScope(const QString& scope);
    void setReloadRevision(QUuid revision);
    void setHasDeferredMerge(bool deferred);
    void setOnMergeReady(MergeReady hook);
    void setLocalAIAvailability(LocalAIAvailability hook);
    void setLocalExecution(LocalExecution hook);
    void setEpoch(QUuid epoch);
    void setCache(CompanionCachedPage page);
    void editCache(const std::function<void(CompanionCachedPage&)>& change);
    void setPending(std::vector<CompanionOutboxEntry> pending);
    void setBusyIDs(std::set<QUuid> ids);
    void insertBusyID(const QUuid& id);
    void eraseBusyID(const QUuid& id);
    void setMessageKey(const QString& key);
    void setLastSync(std::optional<Date> time);
    void setConnectionState(CompanionConnectionState state);
    void setIsDisconnectingMac(bool disconnecting);
    void setSummarySnapshot(CompanionSummarySnapshot snapshot);
    void resetSummarySnapshot() { setSummarySnapshot(emptySnapshot()); }
    void setAutomaticOverride(std::optional<bool> value);
    void setSummaryPreferences(std::map<QUuid, bool> preferences);
    void setArticleTitles(std::map<QUuid, QString> titles);
    void setArticleTitle(const QUuid& bookmarkID, const QString& title);
    void setHeartbeatLoop(std::optional<Task> task);
    void setPairingStatus(std::optional<CompanionStatus> status);
    void setWorker(std::shared_ptr<CompanionMacWorker> worker);
    void setSharesWorker(bool shares);
    void setDrivesWorker(bool drives);
    void setMacClientSessions(Sessions sessions);
    void addMacClientSession(std::shared_ptr<CompanionSession> session);
    void setIsStopped(bool stopped);
    // The cached state emptied: page, outbox copy, intake lists, snapshot, preferences, busy ids,
    // titles, pairing status, the automatic override.
    void clearAccountState();

    // --- Answers from the fields ---

    // The override when set, else the cached control's automatic flag; false without a control.
    bool isAutomatic() const;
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
    // The worker runs for this session: it owns it, or drives it now.
    bool touchesWorker() const { return !sharesWorker_ || drivesWorker_; }
    // `binding` is the installed one.
    bool isCurrent(const Binding& binding) const { return binding_ && binding_->id == binding.id; }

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
    // Types without equality, and in-place edits: always notify.
    template <typename T>
    void assignAlways(T& field, T value, void (CompanionSessionState::*changed)())
    {
        field = std::move(value);
        emit(this->*changed)();
    }
    template <typename T, typename Edit>
    void edit(T& field, Edit change, void (CompanionSessionState::*changed)())
    {
        change(field);
        emit(this->*changed)();
    }

    // In the order of the data model.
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
    HandoffStores handoffStores_;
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
    Sessions macClientSessions_;
    bool isStopped_ = false;
};

}  // namespace pellora
