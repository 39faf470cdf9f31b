#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"

#include <memory>

namespace pellora {

class UnreadReminderCoordinator;

// A persister that re-plans the unread reminder after each asynchronous save. The save is what
// counts: a refresh that fails (or is skipped because the caller stopped) is logged at error level
// in the "UnreadReminder" category, with no values, and the save's outcome still returns; the app
// that owns the library refreshes again. The persister's own failure is returned as it came, with
// no refresh. The synchronous save never refreshes.
class ReminderUpdatingBookmarkSaver final : public BookmarkDraftPersisting {
public:
    ReminderUpdatingBookmarkSaver(std::shared_ptr<BookmarkDraftPersisting> persister,
                                  std::shared_ptr<UnreadReminderCoordinator> coordinator);

    BookmarkDraftSaveOutcome save(const BookmarkDraft& draft) override;
    // Main thread.
    QCoro::Task<BookmarkDraftSaveOutcome> saveAsync(BookmarkDraft draft, std::stop_token stop = {}) override;

private:
    std::shared_ptr<BookmarkDraftPersisting> persister_;
    std::shared_ptr<UnreadReminderCoordinator> coordinator_;
};

}  // namespace pellora
