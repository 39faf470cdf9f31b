#include "PelloraKit/LibraryServices/BookmarkNoteService.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/records/ModelContext.h"

#include <QSet>

namespace pellora {

bool BookmarkNoteSnapshot::matches(const QString& text) const
{
    const QString needle = TagName::normalize(text);
    if (needle.isEmpty())
        return false;
    return TagName::normalize(quoteText).contains(needle)
        || TagName::normalize(commentText.value_or(QString())).contains(needle);
}

namespace BookmarkNoteService {

QList<BookmarkNoteSnapshot> fetchSnapshots(ModelContext& context, bool strict)
{
    const auto notes = context.fetch<BookmarkNote>();
    // Only notes without a related bookmark need the bookmark ids; most have one.
    std::optional<QSet<QUuid>> bookmarkIDs;
    const auto bookmarkExists = [&](const QUuid& id) {
        if (!bookmarkIDs) {
            bookmarkIDs.emplace();
            for (const auto& bookmark : context.fetch<Bookmark>())
                bookmarkIDs->insert(bookmark->id());
        }
        return bookmarkIDs->contains(id);
    };
    QList<BookmarkNoteSnapshot> snapshots;
    snapshots.reserve(notes.size());
    for (const auto& note : notes) {
        QUuid owner;
        if (const auto bookmark = note->bookmark()) {
            owner = bookmark->id();
        } else if (bookmarkExists(note->bookmarkID())) {
            owner = note->bookmarkID();
        } else if (strict) {
            throw BookmarkNoteFailure();
        } else {
            continue;
        }
        snapshots.append({note->id(), owner, note->quoteText(), note->commentText()});
    }
    return snapshots;
}

}  // namespace BookmarkNoteService

}  // namespace pellora
