#pragma once

#include "PelloraKit/LibraryServices/BookmarkNoteFailure.h"
#include "PelloraKit/LibraryServices/BookmarkNoteSnapshot.h"
#include "PelloraKit/LibraryServices/LibrarySave.h"

#include <QList>
#include <functional>
#include <memory>

namespace pellora {

class BookmarkNote;
class Clock;
class ModelContainer;
class ModelContext;
class NotificationCenter;

// Lists, creates, comments and deletes the quote notes of the library. Each write validates its
// input first, then works in a fresh context of its own, saves only when something changed, rolls
// back on any failure and, after success, posts persistentStoreDidChange (no object) before it
// returns. Deleting marks a note and empties its texts; its id is never live again.
// Main thread only. Every failure is a BookmarkNoteFailure.
class BookmarkNoteService final {
public:
    // Limits in Unicode scalars: the trimmed quote and comment, and each of prefix and suffix.
    static constexpr qsizetype maximumTextLength = 10000;
    static constexpr qsizetype maximumContextLength = 64;

    // `clock` and `center` must outlive the service.
    BookmarkNoteService(std::shared_ptr<ModelContainer> container, const Clock& clock);
    BookmarkNoteService(std::shared_ptr<ModelContainer> container, LibrarySave save, const Clock& clock,
                        NotificationCenter& center);

    const std::shared_ptr<ModelContainer>& container() const { return container_; }
    const LibrarySave& save() const { return save_; }

    // Live notes whose (merge-resolved) bookmark is the given one, newest first.
    QList<BookmarkNoteSnapshot> notes(const QUuid& bookmarkID) const;
    QList<BookmarkNoteSnapshot> allNotes() const;

    // The new note, or the existing live note of that id on that bookmark unchanged (the given
    // texts are then neither compared nor applied). Quote and comment are stored trimmed; prefix,
    // suffix and source as given.
    BookmarkNoteSnapshot createNote(const QUuid& bookmarkID, const QString& quoteText, const QString& sourceURLString,
                                    const QUuid& id, const std::optional<QString>& quotePrefix = std::nullopt,
                                    const std::optional<QString>& quoteSuffix = std::nullopt);
    // A blank comment removes the comment. Moves updatedAt of every copy, also for the same text.
    void updateComment(const QUuid& noteID, const QString& commentText);
    // Marks every copy deleted and empties its texts; deleting again moves the times.
    void deleteNote(const QUuid& id);

    // The one reading of stored notes: the speaking copy of each live note id, its bookmark found
    // directly or through the merge lists, newest first. An orphaned note is left out, or with
    // `strict` fails the whole reading (missingBookmark). Fetch errors pass on unchanged.
    static QList<BookmarkNoteSnapshot> fetchSnapshots(ModelContext& context, bool strict);
    // The same reading without the snapshots: each speaking copy with its resolved bookmark id, in
    // the store order of the notes' first copies.
    static void visitLiveNotes(ModelContext& context, bool strict,
                               const std::function<void(const BookmarkNote& note, const QUuid& bookmarkID)>& visit);

    // http(s), a non-empty host and, where a port is written, a number from 1 to 65535.
    static bool isValidSourceURL(const QString& text);

private:
    // The copy that speaks for a note: later updatedAt, then the smaller (comment, quote, prefix,
    // suffix) in scalar order of their composed forms; store order on a full tie.
    static std::shared_ptr<BookmarkNote> speakingCopy(const QList<std::shared_ptr<BookmarkNote>>& copies);

    template <class Body>
    auto write(Body&& body);

    std::shared_ptr<ModelContainer> container_;
    LibrarySave save_;
    const Clock* clock_;
    NotificationCenter* center_;
};

}  // namespace pellora
