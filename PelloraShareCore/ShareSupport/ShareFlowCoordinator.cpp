/*
 * Moves one share sheet from a shared item to a saved bookmark, with each step guarded by the
 * state it may start from. begin prepares the draft and starts the metadata fetch; commit and
 * retry only mark the draft as saving, and a separate call to persist does the save and then
 * starts the companion send. Code that resumes after an await checks that the coordinator still
 * exists before it touches a member. Background results are matched against the ID of their draft
 * or attempt, so late ones are dropped.
 */
#include "PelloraShareCore/ShareSupport/ShareFlowCoordinator.h"

#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchPolicy.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

#include <QPointer>

namespace pellora {

ShareFlowCoordinator::ShareFlowCoordinator(std::shared_ptr<BookmarkDraftPersisting> persister,
                                           std::optional<ShareCompanionSender> companionSender,
                                           std::shared_ptr<SharePageMetadataFetching> metadataFetcher,
                                           std::chrono::nanoseconds companionSendTimeout, const Clock& clock,
                                           MonotonicClock& monotonicClock, QObject* parent)
    : QObject(parent), preparer_(clock), persister_(std::move(persister)), companionSender_(std::move(companionSender)),
      metadataFetcher_(std::move(metadataFetcher)), monotonicClock_(&monotonicClock),
      companionSendTimeout_(companionSendTimeout)
{}

std::optional<ShareCompanionProgress> ShareFlowCoordinator::companionProgress() const
{
    if (!companionSendStatus_)
        return std::nullopt;
    if (*companionSendStatus_ == ShareCompanionSendStatus::sent)
        return ShareCompanionProgress::sent;
    return isSendingCompanionRequest_ ? ShareCompanionProgress::sending : ShareCompanionProgress::waitingToRetry;
}

bool ShareFlowCoordinator::canFinish() const
{
    // A running send holds this false, but not beyond the send time-out, because
    // companionSendTimedOut clears the flag.
    return state_.isSaved() && !isSendingCompanionRequest_;
}

std::optional<ShareFlowRecoveryPresentation> ShareFlowCoordinator::recoveryPresentation() const
{
    if (state_.kind() != ShareFlowState::Kind::recoverableFailure)
        return std::nullopt;
    return ShareFlowRecoveryPresentation::standard();
}

QCoro::Task<void> ShareFlowCoordinator::begin(SharedItemPayload payload, std::stop_token stop)
{
    requireMainThread("ShareFlowCoordinator::begin");
    if (hasBegun_ || stop.stop_requested())
        co_return;
    // Set before the first await, so a second begin that arrives during the preparation returns
    // above. It is not cleared again: a begin stopped midway cannot be repeated on this
    // coordinator.
    hasBegun_ = true;
    QPointer<ShareFlowCoordinator> self(this);
    // A copy in the coroutine frame, because the coordinator and its preparer_ may be destroyed
    // while the preparation is awaited.
    const BookmarkDraftPreparationService preparer = preparer_;
    auto preparing = preparer.prepareAsync(std::move(payload));
    const BookmarkDraft draft = co_await std::move(preparing);
    if (!self || stop.stop_requested())
        co_return;
    setState(ShareFlowState::ready(draft));
    startMetadataFetch(draft);
}

void ShareFlowCoordinator::startMetadataFetch(const BookmarkDraft& draft)
{
    if (!metadataFetcher_ || !SharePageMetadataFetchPolicy::shouldFetch(draft))
        return;
    // The task captures the fetcher and the URL by value, so the fetch itself needs nothing from
    // the coordinator. The draft's ID goes along so that applyMetadata can tell whether the result
    // still belongs to the draft shown.
    metadataTask_ = TaskHandle<>::start([fetcher = metadataFetcher_, url = draft.urlString,
                                         self = QPointer<ShareFlowCoordinator>(this),
                                         draftID = draft.id](std::stop_token stop) -> QCoro::Task<void> {
        std::optional<SharePageMetadata> metadata;
        try {
            auto fetching = fetcher->fetchMetadata(url, stop);
            metadata = co_await std::move(fetching);
        } catch (const std::exception&) {
            metadata.reset();  // an unreachable or unusable page leaves the draft as it is
        }
        // A cancelled fetch leaves the handle to whoever cancelled it.
        if (!self || stop.stop_requested())
            co_return;
        // The handle is dropped before the merge emits stateChanged, so a slot that calls commit
        // from there finds no fetch left to cancel.
        self->metadataTask_.reset();
        if (metadata)
            self->applyMetadata(*metadata, draftID);
    });
}

void ShareFlowCoordinator::applyMetadata(const SharePageMetadata& metadata, const QUuid& draftID)
{
    // A result may arrive after the draft has moved on. Setting ready over saving would make
    // persist refuse to run, so metadata is merged only while the same draft is still ready.
    if (state_.kind() != ShareFlowState::Kind::ready || state_.draft()->id != draftID)
        return;
    if (auto merged = metadata.applied(*state_.draft()))
        setState(ShareFlowState::ready(std::move(*merged)));
}

void ShareFlowCoordinator::cancelMetadataFetch()
{
    requireMainThread("ShareFlowCoordinator::cancelMetadataFetch");
    if (metadataTask_)
        metadataTask_->cancel();
    metadataTask_.reset();
}

void ShareFlowCoordinator::commit()
{
    requireMainThread("ShareFlowCoordinator::commit");
    if (isCommitting_ || state_.kind() != ShareFlowState::Kind::ready)
        return;
    // The fetch is cancelled before the draft is copied, so no later merge can make the sheet show
    // something other than what is saved.
    cancelMetadataFetch();
    const BookmarkDraft draft = *state_.draft();
    // The flag goes up before the state changes: a stateChanged slot can then call persist at
    // once, which needs both the flag and the saving state.
    setIsCommitting(true);
    setState(ShareFlowState::saving(draft));
}

void ShareFlowCoordinator::retry()
{
    requireMainThread("ShareFlowCoordinator::retry");
    if (isCommitting_ || state_.kind() != ShareFlowState::Kind::recoverableFailure)
        return;
    // Copied because draft() points into state_, which the setState below replaces.
    const BookmarkDraft draft = *state_.draft();
    setIsCommitting(true);
    setState(ShareFlowState::saving(draft));
}

QCoro::Task<void> ShareFlowCoordinator::persist(std::stop_token stop)
{
    requireMainThread("ShareFlowCoordinator::persist");
    // isPersisting_ keeps a second call out while the first is awaiting its save. The other two
    // conditions mean that commit or retry must have come first.
    if (!isCommitting_ || isPersisting_ || state_.kind() != ShareFlowState::Kind::saving)
        co_return;
    const BookmarkDraft draft = *state_.draft();
    setIsPersisting(true);
    QPointer<ShareFlowCoordinator> self(this);
    // The local pointer keeps the persister alive through the await, even if the coordinator goes
    // away.
    const std::shared_ptr<BookmarkDraftPersisting> persister = persister_;
    std::optional<BookmarkDraftSaveOutcome> outcome;
    bool cancelled = false;
    QString message;
    try {
        checkCancellation(stop);
        auto saving = persister->saveAsync(draft, stop);
        outcome = co_await std::move(saving);
        checkCancellation(stop);  // the saver's work stands, but the flow does not report it
    } catch (const CancellationError&) {
        cancelled = true;
        outcome.reset();
    } catch (const std::exception&) {
        message = errorDescription(std::current_exception());
        outcome.reset();
    }
    // The save has run its course by now, but without a coordinator there is no state left to
    // report it to.
    if (!self)
        co_return;
    if (outcome) {
        setState(ShareFlowState::saved(shareSaveOutcome(outcome->kind())));
        startCompanionSend(outcome->bookmarkID());
    } else if (cancelled || stop.stop_requested()) {
        // Neither commit nor retry accepts loading, and hasBegun_ stays set, so a cancelled save
        // ends this flow.
        setState(ShareFlowState::loading());
    } else {
        setState(ShareFlowState::recoverableFailure(draft, message));
    }
    finishCommit();
}

void ShareFlowCoordinator::finishCommit()
{
    // Runs after the state has settled, so a retry called from a stateChanged or
    // isPersistingChanged slot is still refused. isCommittingChanged is the first signal from
    // which it gets through.
    setIsPersisting(false);
    setIsCommitting(false);
}

// companionSender_ is dereferenced without a check here, so callers must know that it is set.
std::optional<ShareCompanionSendStatus> ShareFlowCoordinator::readCompanionStatus(const QUuid& bookmarkID) const
{
    try {
        return companionSender_->status(bookmarkID);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ShareFlowCoordinator::startCompanionSend(const QUuid& bookmarkID)
{
    if (!companionSender_)
        return;
    companionBookmarkID_ = bookmarkID;
    setCompanionSendStatus(readCompanionStatus(bookmarkID));
    // Only a pending bookmark gets an attempt. One already sent, or whose status is absent or
    // could not be read, leaves the sending flag down, so canFinish holds at once.
    if (companionSendStatus_ != ShareCompanionSendStatus::pending)
        return;
    // The send and the time-out race for this ID. Whichever finishes first clears sendAttemptID_,
    // and the other then finds a mismatch and leaves the members alone.
    const QUuid attempt = Uuid::random();
    sendAttemptID_ = attempt;
    setIsSendingCompanionRequest(true);
    const QPointer<ShareFlowCoordinator> self(this);

    sendTask_ = TaskHandle<>::start(
        [sender = *companionSender_, bookmarkID, attempt, self](std::stop_token stop) -> QCoro::Task<void> {
            try {
                auto sending = sender.sendPending(bookmarkID, stop);
                co_await std::move(sending);
            } catch (const std::exception&) {
                // Not reported: the status read afterwards says what became of the intake.
            }
            if (!self || self->sendAttemptID_ != attempt)
                co_return;
            // The status is read afresh whether the send returned or threw. It is set before the
            // sending flag drops, so companionProgress goes from sending straight to sent when the
            // send succeeded.
            self->setCompanionSendStatus(self->readCompanionStatus(bookmarkID));
            if (self->sendTimeoutTask_)
                self->sendTimeoutTask_->cancel();
            self->sendTimeoutTask_.reset();
            self->sendTask_.reset();
            self->sendAttemptID_.reset();
            self->setIsSendingCompanionRequest(false);
        });

    // Sleeps beside the send. When the send wins, it cancels this task, and the sleep's
    // CancellationError ends it quietly.
    sendTimeoutTask_ = TaskHandle<>::start([clock = monotonicClock_, timeout = companionSendTimeout_, attempt,
                                            self](std::stop_token stop) -> QCoro::Task<void> {
        try {
            auto sleeping = clock->sleep(timeout, stop);
            co_await std::move(sleeping);
        } catch (const CancellationError&) {
            co_return;
        }
        if (self && self->sendAttemptID_ == attempt)
            self->companionSendTimedOut();
    });
}

void ShareFlowCoordinator::companionSendTimedOut()
{
    // Cleared before the cancel, so the send fails its ID check whenever it resumes and cannot
    // overwrite what is set here.
    sendAttemptID_.reset();
    if (sendTask_)
        sendTask_->cancel();
    sendTask_.reset();
    if (sendTimeoutTask_)
        sendTimeoutTask_->cancel();
    sendTimeoutTask_.reset();
    setIsSendingCompanionRequest(false);
    // The send may have got through just before the time-out, so the status is read once more. If
    // it is still pending, companionProgress reads waitingToRetry, as the flag is already down.
    if (companionBookmarkID_ && companionSender_)
        setCompanionSendStatus(readCompanionStatus(*companionBookmarkID_));
}

void ShareFlowCoordinator::setState(ShareFlowState state)
{
    if (state == state_)
        return;
    // The new value is stored before the signal, so slots read the state they are told about. The
    // other setters follow the same order.
    state_ = std::move(state);
    emit stateChanged();
}

void ShareFlowCoordinator::setIsCommitting(bool value)
{
    if (value == isCommitting_)
        return;
    isCommitting_ = value;
    emit isCommittingChanged();
}

void ShareFlowCoordinator::setIsPersisting(bool value)
{
    if (value == isPersisting_)
        return;
    isPersisting_ = value;
    emit isPersistingChanged();
}

void ShareFlowCoordinator::setCompanionSendStatus(std::optional<ShareCompanionSendStatus> value)
{
    if (value == companionSendStatus_)
        return;
    companionSendStatus_ = value;
    emit companionSendStatusChanged();
}

void ShareFlowCoordinator::setIsSendingCompanionRequest(bool value)
{
    if (value == isSendingCompanionRequest_)
        return;
    isSendingCompanionRequest_ = value;
    emit isSendingCompanionRequestChanged();
}

}  // namespace pellora
