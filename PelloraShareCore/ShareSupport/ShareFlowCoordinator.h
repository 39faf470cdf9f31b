#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "PelloraShareCore/ShareSupport/ShareCompanionProgress.h"
#include "PelloraShareCore/ShareSupport/ShareFlowRecoveryPresentation.h"
#include "PelloraShareCore/ShareSupport/ShareFlowState.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetching.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionSender.h"
#include "PelloraShareCore/SharedItems/SharedItemParser.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/TaskHandle.h"

#include <QCoroTask>
#include <QObject>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

// Runs one share sheet: the shared item becomes a draft, page metadata refines it in the
// background, the user's commit saves it through the persister (a failure keeps the draft for a
// retry), and a saved bookmark is handed to the desktop companion through the sender, one attempt
// bounded by the send time-out. Its state and flags are the sheet's whole truth.
//
// Main thread. Each observed field has its NOTIFY signal, emitted only when its value really
// changes. Background work runs in TaskHandles that hold the coordinator through a QPointer:
// destroying the coordinator cancels nothing, and work that resumes after it finds it gone and
// ends without effect. The clocks and the sender's clock must outlive that work.
//
// Expected order of calls: begin once; commit, then persist; in recoverableFailure retry, then
// persist; close the sheet once canFinish holds (or when the user closes it).
class ShareFlowCoordinator final : public QObject {
    Q_OBJECT

public:
    // `clock` dates the drafts; the send time-out sleeps on `monotonicClock`. No sender switches
    // the companion hand-off off; no fetcher the metadata fetch.
    ShareFlowCoordinator(std::shared_ptr<BookmarkDraftPersisting> persister,
                         std::optional<ShareCompanionSender> companionSender,
                         std::shared_ptr<SharePageMetadataFetching> metadataFetcher,
                         std::chrono::nanoseconds companionSendTimeout, const Clock& clock,
                         MonotonicClock& monotonicClock = SystemMonotonicClock::continuous(),
                         QObject* parent = nullptr);

    const ShareFlowState& state() const { return state_; }
    bool isCommitting() const { return isCommitting_; }
    bool isPersisting() const { return isPersisting_; }
    std::optional<ShareCompanionSendStatus> companionSendStatus() const { return companionSendStatus_; }
    bool isSendingCompanionRequest() const { return isSendingCompanionRequest_; }

    // none without a status; sent; pending reads sending while an attempt runs, else waitingToRetry.
    std::optional<ShareCompanionProgress> companionProgress() const;
    // Saved, and no send attempt running.
    bool canFinish() const;
    // The standard recovery texts in recoverableFailure, else none.
    std::optional<ShareFlowRecoveryPresentation> recoveryPresentation() const;

    // Prepares the item (off the main thread) and shows it as ready, then fetches the page's
    // metadata. Only the first call that gets past its start does anything; one stopped before
    // it starts leaves no trace, one stopped during the preparation leaves the flow in loading.
    QCoro::Task<void> begin(SharedItemPayload payload, std::stop_token stop);
    // ready → saving with the draft shown (the metadata fetch is cancelled); nothing else.
    void commit();
    // recoverableFailure → saving with the failed draft; nothing else.
    void retry();
    // Saves the draft of saving (once at a time). Success: saved, then the companion hand-off. A
    // stop before, during or after the save, or a cancellation error: loading (a save the saver
    // already made stands, unreported). Another error: recoverableFailure with the same draft.
    // isPersisting is cleared before isCommitting on every path.
    QCoro::Task<void> persist(std::stop_token stop);
    void cancelMetadataFetch();

signals:
    void stateChanged();
    void isCommittingChanged();
    void isPersistingChanged();
    void companionSendStatusChanged();
    void isSendingCompanionRequestChanged();

private:
    void setState(ShareFlowState state);
    void setIsCommitting(bool value);
    void setIsPersisting(bool value);
    void setCompanionSendStatus(std::optional<ShareCompanionSendStatus> value);
    void setIsSendingCompanionRequest(bool value);

    void startMetadataFetch(const BookmarkDraft& draft);
    void applyMetadata(const SharePageMetadata& metadata, const QUuid& draftID);
    void finishCommit();
    void startCompanionSend(const QUuid& bookmarkID);
    void companionSendTimedOut();
    // The sender's status of the bookmark; a failure reads as none.
    std::optional<ShareCompanionSendStatus> readCompanionStatus(const QUuid& bookmarkID) const;

    ShareFlowState state_ = ShareFlowState::loading();
    bool isCommitting_ = false;
    bool isPersisting_ = false;
    std::optional<ShareCompanionSendStatus> companionSendStatus_;
    bool isSendingCompanionRequest_ = false;

    BookmarkDraftPreparationService preparer_;
    std::shared_ptr<BookmarkDraftPersisting> persister_;
    std::optional<ShareCompanionSender> companionSender_;
    std::shared_ptr<SharePageMetadataFetching> metadataFetcher_;
    MonotonicClock* monotonicClock_;
    std::optional<TaskHandle<>> metadataTask_;
    std::optional<TaskHandle<>> sendTask_;
    std::optional<TaskHandle<>> sendTimeoutTask_;
    std::optional<QUuid> sendAttemptID_;
    std::optional<QUuid> companionBookmarkID_;
    std::chrono::nanoseconds companionSendTimeout_;
    bool hasBegun_ = false;
};

}  // namespace pellora
