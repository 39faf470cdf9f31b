#pragma once

#include "PelloraShareCore/Identity/ShareCompanionSettings.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/Inbox/BookmarkDraft.h"
#include "platform/foundation/Clock.h"

#include <memory>
#include <optional>
#include <utility>

namespace pellora {

class KnownBookmarkURLIndex;
class SharedBookmarkInbox;
class SharedSaveSignal;

// The share tool's saver: leaves each shared draft in the inbox for the app instead of touching the
// library. A share of a URL still waiting in the inbox rewrites the waiting file (keeping its id and
// companion intake; a waiting returnToUnread stays one); a URL the index knows becomes a
// returnToUnread of that bookmark; otherwise a new save, with a companion intake when the phone's
// settings allow automatic sending. The whole read-match-write runs in one hold of the inbox lock;
// the settings and the index are read before it, the intake is queued and the signal recorded
// after it.
class InboxBookmarkDraftSaver final : public BookmarkDraftPersisting {
public:
    struct Stored {
        BookmarkDraftSaveOutcome outcome;
        std::optional<ShareCompanionIntake> intake;
    };

    // `clock` must outlive the saver.
    InboxBookmarkDraftSaver(std::shared_ptr<const SharedBookmarkInbox> inbox,
                            std::shared_ptr<const SharedSaveSignal> signal,
                            std::shared_ptr<const KnownBookmarkURLIndex> index,
                            std::optional<SharedCompanionStore> companionStore, const Clock& clock);

    // Main thread. Fails with the lock's storageUnavailable or the inbox's read and write failures;
    // nothing is queued or signalled then.
    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override;

    // The caller holds the inbox lock.
    Stored storeDraft(const BookmarkDraft& draft, const std::optional<QUuid>& matchedBookmarkID,
                      const ShareCompanionSettings& settings, Date now) const;

private:
    std::shared_ptr<const SharedBookmarkInbox> inbox_;
    std::shared_ptr<const SharedSaveSignal> signal_;
    std::shared_ptr<const KnownBookmarkURLIndex> index_;
    std::optional<SharedCompanionStore> companionStore_;
    const Clock* clock_;
};

}  // namespace pellora
