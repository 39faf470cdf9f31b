#pragma once

#include "PelloraShareCore/Inbox/BookmarkDraft.h"

namespace pellora {

// What the user is told a finished save did: a new bookmark, or a known page put back among the
// unread ones. Both are successes.
enum class ShareSaveOutcome { created, returnedToUnread };

// The saver's outcome without its bookmark id.
constexpr ShareSaveOutcome shareSaveOutcome(BookmarkDraftSaveOutcome::Kind kind)
{
    return kind == BookmarkDraftSaveOutcome::Kind::created ? ShareSaveOutcome::created
                                                           : ShareSaveOutcome::returnedToUnread;
}

}  // namespace pellora
