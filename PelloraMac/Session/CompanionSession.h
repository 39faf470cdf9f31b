#pragma once

#include "PelloraKit/CompanionIntake/CompanionIntakeCoordinator.h"
#include "PelloraKit/CompanionStores/CompanionCachedPage.h"
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/StoreSync/SyncedBookmarkMergeResult.h"
#include "PelloraMac/Session/CompanionSessionCommands.h"
#include "PelloraMac/Session/CompanionSessionDeviceContext.h"
#include "PelloraMac/Session/CompanionSessionEnvironment.h"
#include "PelloraMac/Session/CompanionSessionHandoffs.h"
#include "PelloraMac/Session/CompanionSessionRounds.h"
#include "PelloraMac/Session/CompanionSessionStack.h"
#include "PelloraMac/Session/CompanionSessionState.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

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
// The session is its observable state (CompanionSessionState: the fields and their NOTIFY
// signals) and owns its parts, each with its own contract: rounds(), stack(), handoffs(),
// commands() and deviceContext(). The operations below are the session's face to the controller
// and the library; each passes to its part.
class CompanionSession final : public CompanionSessionState, public std::enable_shared_from_this<CompanionSession> {
    Q_OBJECT

public:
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

    // --- Parts ---
    CompanionSessionRounds& rounds() { return rounds_; }
    CompanionSessionStack& stack() { return stack_; }
    const CompanionSessionStack& stack() const { return stack_; }
    CompanionSessionHandoffs& handoffs() { return handoffs_; }
    const CompanionSessionHandoffs& handoffs() const { return handoffs_; }
    CompanionSessionCommands& commands() { return commands_; }
    const CompanionSessionDeviceContext& deviceContext() const { return deviceContext_; }

    // --- Role and computed state ---

    // Not a preview, no connection factory, no client-device override.
    bool isPrimary() const;
    // The primary: this Mac's id while a phone session selects it. A phone session: nil while a
    // disconnect is queued, else the cached control's active Mac.
    std::optional<QUuid> selectedMacID() const;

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
    // The signed-in account changed (the account observer's step): hand-offs invalidated, every
    // task and phone session stopped, a new epoch, the account's state emptied, then start().
    QCoro::Task<void> handleAccountChange();

    // --- Rounds (CompanionSessionRounds) ---
    Task refresh() { return rounds_.refresh(); }

    // --- Store stack (CompanionSessionStack) ---
    QCoro::Task<Binding> ensureBinding(std::stop_token stop = {}) { return stack_.ensureBinding(std::move(stop)); }
    QCoro::Task<void> reload(Binding binding) { return stack_.reload(std::move(binding)); }
    static QCoro::Task<CompanionIntakeSource> acquireIntakeSource(
        ShareCompanionIntake intake, std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics, std::stop_token stop)
    {
        return CompanionSessionStack::acquireIntakeSource(std::move(intake), std::move(diagnostics), std::move(stop));
    }

    // --- Hand-off stores and source hand-offs (CompanionSessionHandoffs) ---
    QString handoffBaseDirectory() const { return handoffs_.baseDirectory(); }
    std::shared_ptr<CompanionSourceHandoffStore> handoffStore(const QString& scope) { return handoffs_.store(scope); }
    void invalidateSourceHandoffs() { handoffs_.invalidate(); }
    std::shared_ptr<Bookmark> liveBookmark(const CompanionSourceHandoffEntry& entry)
    {
        return handoffs_.liveBookmark(entry);
    }
    bool canDeliverHandoff(const Binding& binding, const CompanionSourceHandoffEntry& entry,
                           CompanionSourceHandoffStore& store)
    {
        return handoffs_.canDeliver(binding, entry, store);
    }
    void startSourceDelivery() { handoffs_.startDelivery(); }
    void sourceReady(const std::shared_ptr<Bookmark>& bookmark) { handoffs_.sourceReady(bookmark); }

    // --- Commands and library hooks (CompanionSessionCommands) ---
    QCoro::Task<void> retry(CompanionJob job) { return commands_.retry(std::move(job)); }
    QCoro::Task<void> renewPairingStatus() { return commands_.renewPairingStatus(); }
    std::shared_ptr<CompanionSession> session(const std::optional<QUuid>& clientDeviceID)
    {
        return commands_.session(clientDeviceID);
    }
    QCoro::Task<void> cancel(QUuid bookmarkID) { return commands_.cancel(bookmarkID); }
    QCoro::Task<void> setAutomatic(bool enabled) { return commands_.setAutomatic(enabled); }
    QCoro::Task<void> disconnectMac() { return commands_.disconnectMac(); }
    void willDeleteBookmark(const QUuid& bookmarkID) { commands_.willDeleteBookmark(bookmarkID); }
    bool applyBookmarkMerge(const SyncedBookmarkMergeResult& result, const QList<SyncedBookmarkRecord>& records)
    {
        return commands_.applyBookmarkMerge(result, records);
    }

    // --- Device context (CompanionSessionDeviceContext) ---
    std::optional<CompanionDeviceContext> currentDeviceContext() const { return deviceContext_.current(); }
    CompanionInput addressedInput(CompanionInput input) const { return deviceContext_.addressed(std::move(input)); }

    // --- Legacy state and preview ---

    // The summaries the earlier on-disk layout chose, for the legacy library export: the old local
    // and alias stores and the old app-group intake store of the account the old settings name,
    // else of the current binding; the empty snapshot without either. Nothing is cached and the
    // session is not changed. Throws the stores' errors.
    QCoro::Task<CompanionSummarySnapshot> legacySummarySnapshot();
    // Fills a preview session with a connected companion whose phone selected this Mac and, unless
    // `empty`, three requests (queued, completed, failed). Nothing on any other session.
    void loadPreviewFixture(bool empty);

private:
    struct PrivateTag {};

public:
    CompanionSession(PrivateTag, std::shared_ptr<const CompanionSessionEnvironment> environment, Options options);

private:
    // Loops and observer (each holds the session weakly and strongly per round).
    // The sync loop (syncRound, 15 s) and the heartbeat (heartbeatRound, 5 s).
    static QCoro::Task<void> runLoop(std::weak_ptr<CompanionSession> weak, std::stop_token stop,
                                     std::chrono::seconds pause,
                                     QCoro::Task<void> (CompanionSession::*round)(std::stop_token));
    QCoro::Task<void> syncRound(std::stop_token stop);
    static QCoro::Task<void> observeAccountChanges(std::weak_ptr<CompanionSession> weak, std::stop_token stop);
    QCoro::Task<void> heartbeatRound(std::stop_token stop);

    const std::shared_ptr<const CompanionSessionEnvironment> environment_;

    // Constants.
    ConnectionFactory connectionFactory_;
    std::optional<SharedCompanionStore> intakeStore_;
    std::optional<QUuid> clientDeviceIDOverride_;
    QString handoffDirectory_;
    bool isPreview_ = false;
    std::shared_ptr<BookmarkRepository> retainedRepository_;

    // Parts.
    CompanionSessionRounds rounds_{*this};
    CompanionSessionStack stack_{*this};
    CompanionSessionHandoffs handoffs_{*this};
    CompanionSessionCommands commands_{*this};
    CompanionSessionDeviceContext deviceContext_;
};

}  // namespace pellora
