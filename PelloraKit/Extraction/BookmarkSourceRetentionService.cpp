/*
 * Walks the whole library and brings each bookmark's source text to what its status allows: none
 * once ready or insufficient, otherwise what the retention policy keeps. Bookmarks already in that
 * shape are not saved, so the returned count is the number of writes.
 */
#include "PelloraKit/Extraction/BookmarkSourceRetentionService.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraShareCore/Inbox/BookmarkSourceRetentionPolicy.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

qint64 BookmarkSourceRetentionService::apply()
{
    requireMainThread("BookmarkSourceRetentionService::apply");
    qint64 saved = 0;
    for (const auto& bookmark : repository_->fetchBookmarks()) {
        // Unknown status text reads as pending, so its text is shaped rather than dropped.
        const ProcessingStatus status = bookmark->processingStatus();
        const bool isDone = status == ProcessingStatus::ready || status == ProcessingStatus::insufficient;
        const std::optional<QString> wanted
            = isDone ? std::nullopt : BookmarkSourceRetentionPolicy::retained(bookmark->sourceText());
        // Absent equals absent, but absent and empty text differ, so a ready bookmark holding an
        // empty string is still rewritten once.
        if (wanted == bookmark->sourceText())
            continue;
        bookmark->setSourceText(wanted);
        repository_->save(bookmark);
        ++saved;
    }
    return saved;
}

}  // namespace pellora
