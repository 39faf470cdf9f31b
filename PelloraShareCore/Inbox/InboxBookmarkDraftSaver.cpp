/*
 * Stores a draft as an envelope in the shared inbox, merging it with a pending entry for the same
 * normalised URL or marking a known bookmark to return to unread. Settings and the URL index are
 * read first, then the search and the write happen under the inbox lock. Only after that is the
 * companion intake queued and the signal recorded, so a failed write does neither. Trouble with
 * the companion store is logged and does not stop the save.
 */
#include "PelloraShareCore/Inbox/InboxBookmarkDraftSaver.h"

#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"

namespace pellora {

namespace {

PELLORA_LOGGING_CATEGORY(lcInboxSaver, "InboxBookmarkDraftSaver")

std::optional<ShareCompanionIntake> automaticIntake(const BookmarkDraft& draft, const ShareCompanionSettings& settings,
                                                    Date now)
{
    // The three presence checks must come first, since the call after them and the constructor
    // below dereference these optionals.
    if (!settings.accountScope || !settings.automaticSince || !settings.controlRevision
        || !settings.allowsAutomaticIntake(*settings.accountScope, now))
        return std::nullopt;
    try {
        ShareCompanionIntake intake(Uuid::random(), draft.id, draft.urlString, draft.title, draft.capture, now,
                                    *settings.accountScope, *settings.automaticSince, *settings.controlRevision);
        intake.setDeviceContext(settings.deviceContext);
        intake.setTargetMacID(settings.selectedMacID);
        intake.setOwnerGeneration(settings.ownerGeneration);
        return intake;
    } catch (const Error&) {
        return std::nullopt;  // the bookmark is saved all the same, without an intake
    }
}

}  // namespace

// The signal, index and companion store may be absent, but the inbox is used unchecked and must
// not be null. The clock is kept by address and must outlive the saver.
InboxBookmarkDraftSaver::InboxBookmarkDraftSaver(std::shared_ptr<const SharedBookmarkInbox> inbox,
                                                 std::shared_ptr<const SharedSaveSignal> signal,
                                                 std::shared_ptr<const KnownBookmarkURLIndex> index,
                                                 std::optional<SharedCompanionStore> companionStore, const Clock& clock)
    : inbox_(std::move(inbox)), signal_(std::move(signal)), index_(std::move(index)),
      companionStore_(std::move(companionStore)), clock_(&clock)
{}

BookmarkDraftSaveOutcome InboxBookmarkDraftSaver::save(const BookmarkDraft& draft)
{
    requireMainThread("InboxBookmarkDraftSaver::save");
    ShareCompanionSettings settings;
    if (companionStore_) {
        try {
            settings = companionStore_->loadSettings();
        } catch (const Error& error) {
            qCInfo(lcInboxSaver) << "Companion settings unreadable; saving without an intake:" << error.caseName();
        }
    }
    const std::optional<QUuid> match = index_ ? index_->bookmarkID(draft.urlString) : std::nullopt;
    const Date now = clock_->now();
    // The search for a duplicate and the write share one critical section; otherwise two saves of
    // the same URL could both find nothing pending and write two entries. The companion store,
    // which takes its own lock, is used only outside this one, so the locks do not nest.
    const Stored stored
        = SharedFileLock(inbox_->directoryURL()).withLock([&] { return storeDraft(draft, match, settings, now); });
    // For a repeated save this is the pending draft's earlier intake, which gives a first enqueue
    // that failed another chance.
    if (stored.intake && companionStore_) {
        try {
            companionStore_->enqueue(*stored.intake);
        } catch (const Error& error) {
            // The intake still travels inside the envelope's draft.
            qCInfo(lcInboxSaver) << "Could not queue the companion intake:" << error.caseName();
        }
    }
    if (signal_)
        signal_->record(stored.outcome.bookmarkID());
    return stored.outcome;
}

InboxBookmarkDraftSaver::Stored InboxBookmarkDraftSaver::storeDraft(const BookmarkDraft& draft,
                                                                    const std::optional<QUuid>& matchedBookmarkID,
                                                                    const ShareCompanionSettings& settings,
                                                                    Date now) const
{
    // Both sides are normalised, so differently written forms of one URL can match. The first
    // readable match in the inbox's order wins.
    const QString key = BookmarkURLIdentity::normalize(draft.urlString);
    std::optional<SharedBookmarkInbox::PendingEntry> duplicate;
    std::optional<BookmarkDraft> duplicateDraft;
    for (const QString& file : inbox_->pendingFileURLs()) {
        auto entry = inbox_->readPendingEntry(file);
        // An entry that cannot be read is passed over, so it does not block the save.
        if (!entry)
            continue;
        BookmarkDraft entryDraft = entry->draft(*clock_);
        if (BookmarkURLIdentity::normalize(entryDraft.urlString) == key) {
            duplicate = std::move(entry);
            duplicateDraft = std::move(entryDraft);
            break;
        }
    }

    BookmarkDraft prepared = draft.applyingSourceRetention();
    // An intake brought by the caller is dropped; the envelope carries only one taken from a
    // pending entry or made below.
    prepared.companionIntake.reset();

    // A pending entry takes precedence over the index match. The new title, text and capture
    // replace the old, but id and intake stay: if A is pending and B arrives for the same URL, a
    // save envelope is written with id A and the outcome names A, not B.
    if (duplicate) {
        prepared.id = duplicateDraft->id;
        prepared.companionIntake = duplicateDraft->companionIntake;
        if (duplicate->envelope.kind() == InboxEnvelope::Kind::returnToUnread) {
            const QUuid bookmarkID = duplicate->envelope.bookmarkID();
            // Keeps the envelope's own bookmark id and URL text, which may differ in spelling from
            // the new draft's URL.
            inbox_->write(InboxEnvelope::returnToUnread(bookmarkID, duplicate->envelope.urlString(), prepared));
            return {BookmarkDraftSaveOutcome::returnedToUnread(bookmarkID), prepared.companionIntake};
        }
        inbox_->write(InboxEnvelope::save(prepared));
        return {BookmarkDraftSaveOutcome::created(prepared.id), prepared.companionIntake};
    }
    // A bookmark already in the index gets no intake. The outcome names the matched id, while the
    // draft inside the envelope keeps its own.
    if (matchedBookmarkID) {
        inbox_->write(InboxEnvelope::returnToUnread(*matchedBookmarkID, draft.urlString, prepared));
        return {BookmarkDraftSaveOutcome::returnedToUnread(*matchedBookmarkID), std::nullopt};
    }
    // Only a new bookmark gets an automatic intake. It is set before the write so that the
    // envelope holds it even if queueing fails later.
    prepared.companionIntake = automaticIntake(prepared, settings, now);
    inbox_->write(InboxEnvelope::save(prepared));
    return {BookmarkDraftSaveOutcome::created(prepared.id), prepared.companionIntake};
}

}  // namespace pellora
