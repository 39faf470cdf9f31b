/*
 * Moves pending inbox entries into the library one at a time, with importPending looping over
 * importNext until nothing is pending. Each step saves the draft, marks the file with the
 * resulting id, passes on any companion intake and then acknowledges the file. That order lets an
 * interrupted entry resume after its mark.
 */
#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

// The inner saver gets no repository of its own, so only its overloads that take one can be used
// here; the others would report missingRepository.
SharedBookmarkInboxImporter::SharedBookmarkInboxImporter(std::shared_ptr<const SharedBookmarkInbox> inbox,
                                                         std::shared_ptr<BookmarkRepository> repository,
                                                         std::optional<SharedCompanionStore> companionStore,
                                                         const Clock& clock)
    : inbox_(std::move(inbox)), repository_(std::move(repository)), companionStore_(std::move(companionStore)),
      clock_(&clock), saver_(nullptr, nullptr, clock)
{}

int SharedBookmarkInboxImporter::importPending() const
{
    requireMainThread("SharedBookmarkInboxImporter::importPending");
    int count = 0;
    while (importNext(count)) {}
    return count;
}

bool SharedBookmarkInboxImporter::importNext(int& removed) const
{
    requireMainThread("SharedBookmarkInboxImporter::importNext");
    auto next = inbox_->nextPendingEntry();
    if (!next)
        return false;
    SharedBookmarkInbox::PendingEntry entry = std::move(*next);
    QUuid canonicalID;
    // An earlier pass got as far as the mark, so the library work is skipped and only the intake
    // and removal remain.
    if (entry.importedCanonicalID) {
        canonicalID = *entry.importedCanonicalID;
    } else {
        const std::optional<Date> modified = entry.modificationDate();
        const InboxEnvelope& envelope = entry.envelope;
        std::optional<BookmarkDraft> draft = envelope.draft();
        if (draft && !draft->createdAt)
            draft->createdAt = modified;  // for the library only; the file keeps its bytes
        if (envelope.kind() == InboxEnvelope::Kind::returnToUnread) {
            canonicalID
                = saver_.returnToUnread(envelope.bookmarkID(), envelope.urlString(), draft, *repository_, modified)
                      ->id();
        } else {
            const auto existing = repository_->bookmark(draft->id);
            canonicalID = existing && !existing->isRead() ? existing->id() : saver_.save(*draft, *repository_)->id();
        }
        // The marked entry replaces the one read, because the removal below compares against the
        // file as it now stands.
        entry = inbox_->markImported(entry, canonicalID);
    }
    const BookmarkDraft draft = entry.draft(*clock_);
    if (draft.companionIntake) {
        const SharedCompanionStore store = companionStore_ ? *companionStore_ : SharedCompanionStore();
        // Comes before the removal: if this throws, the marked file remains and a later pass tries
        // again.
        store.enqueueImported(*draft.companionIntake, canonicalID);
    }
    if (inbox_->acknowledge(entry))
        ++removed;
    // True even when the file was not removed, so the pass looks again.
    return true;
}

}  // namespace pellora
