#pragma once

#include "PelloraKit/CompanionRecords/CompanionJob.h"
#include "PelloraKit/StoreSync/SyncedBookmarkMergeResult.h"
#include "PelloraMac/Session/CompanionSessionState.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace pellora {

class CompanionSession;

// What the user and the library ask of a session: retry, pairing, cancel, automatic mode and
// disconnect, each queued as a command and carried by a round; and the library's hooks for
// deleted and merged bookmarks.
class CompanionSessionCommands {
public:
    using Binding = CompanionSessionState::Binding;

    explicit CompanionSessionCommands(CompanionSession& session) : session_(session) {}
    CompanionSessionCommands(const CompanionSessionCommands&) = delete;
    CompanionSessionCommands& operator=(const CompanionSessionCommands&) = delete;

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

    // --- Library hooks ---

    // The binding's scope, else the app-group settings' scope; nil without either.
    std::optional<QString> hookScope() const;
    // The library is about to delete a bookmark: its hand-offs go, its app-group entries are
    // cancelled. Throws the stores' errors.
    void willDeleteBookmark(const QUuid& bookmarkID);
    // Duplicate bookmarks are about to be merged into `result.survivingID`: the app-group entries
    // and the aliases follow the survivor. False (the merge deferred, `hasDeferredMerge` set) while
    // there is no store stack or no round has completed for it; true in a preview. Throws the
    // stores' errors.
    bool applyBookmarkMerge(const SyncedBookmarkMergeResult& result, const QList<SyncedBookmarkRecord>& records);

private:
    // A command's one failure exit: a failure of its queuing step is reported (rounds().reportFailure)
    // and ends the command; else the command waits for a round to carry what it queued.
    QCoro::Task<void> carry(QCoro::Task<void> queuing, QUuid startEpoch);
    // The steps of each command before its refresh; each throws instead of reporting.
    QCoro::Task<void> queueRetry(CompanionJob job);
    QCoro::Task<void> publishPairingStatus(QUuid startEpoch);
    QCoro::Task<void> queueCancel(QUuid bookmarkID);
    QCoro::Task<void> queueAutomatic(bool enabled);
    QCoro::Task<void> queueDisconnect(QUuid startEpoch, qint64 generation);
    void finishDisconnect(bool queued);
    // The app-group settings emptied, so the next reload derives them from the control again.
    void clearShareSettings();
    void rebuildSummarySnapshot(const std::optional<QString>& scope);

    CompanionSession& session_;
};

}  // namespace pellora
