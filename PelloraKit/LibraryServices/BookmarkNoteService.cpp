/*
 * Keeps quote notes in the record store and reads them back as value snapshots. createNote and
 * updateComment check their texts first; they and deleteNote then hand a body to write, which owns
 * the context, the save, the rollback and the notification. Reading goes through visitLiveNotes,
 * which groups records sharing an id, drops ids with a deleted copy and finds the bookmark that
 * stands for each note. fetchSnapshots sorts what it yields, and allNotes and notes build on that.
 * One id can have several records, so changes touch each copy while a reading shows one.
 */
#include "PelloraKit/LibraryServices/BookmarkNoteService.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/LibraryServices/IdTextOrder.h"
#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QHash>
#include <algorithm>
#include <optional>
#include <type_traits>

namespace pellora {

namespace {

// The ordering behind speakingCopy: true when a is to speak rather than b. An absent text compares
// like an empty one, so copies that differ only in that are tied and neither precedes the other.
bool copyPrecedes(const BookmarkNote& a, const BookmarkNote& b)
{
    if (a.updatedAt() != b.updatedAt())
        return a.updatedAt() > b.updatedAt();
    const QString texts[2][4] = {
        {a.commentText().value_or(QString()), a.quoteText(), a.quotePrefix().value_or(QString()),
         a.quoteSuffix().value_or(QString())},
        {b.commentText().value_or(QString()), b.quoteText(), b.quotePrefix().value_or(QString()),
         b.quoteSuffix().value_or(QString())},
    };
    for (int i = 0; i < 4; ++i)
        if (const auto order = Text::compareNfcScalars(texts[0][i], texts[1][i]); order != 0)
            return order < 0;
    return false;
}

// Returns the matching records in fetch order, those marked deleted included, so callers must test
// deletedAt themselves.
QList<std::shared_ptr<BookmarkNote>> copiesOf(ModelContext& context, const QUuid& id)
{
    QList<std::shared_ptr<BookmarkNote>> copies;
    for (auto& note : context.fetch<BookmarkNote>())
        if (note->id() == id)
            copies.append(std::move(note));
    return copies;
}

// Being noreturn, it can end the catch branch of a function that has to return a value, as in
// allNotes.
[[noreturn]] void fail(BookmarkNoteFailure::Case failure)
{
    throw BookmarkNoteFailure(failure);
}

}  // namespace

BookmarkNoteService::BookmarkNoteService(std::shared_ptr<ModelContainer> container, const Clock& clock)
    : BookmarkNoteService(std::move(container), defaultLibrarySave(), clock, NotificationCenter::defaultCenter())
{}

BookmarkNoteService::BookmarkNoteService(std::shared_ptr<ModelContainer> container, LibrarySave save,
                                         const Clock& clock, NotificationCenter& center)
    : container_(std::move(container)), save_(std::move(save)), clock_(&clock), center_(&center)
{}

QList<BookmarkNoteSnapshot> BookmarkNoteService::notes(const QUuid& bookmarkID) const
{
    requireMainThread("BookmarkNoteService::notes");
    QList<BookmarkNoteSnapshot> kept;
    // Filters the full reading, so merge resolution, order and failures are those of allNotes, and
    // an unknown bookmark gives an empty list.
    for (BookmarkNoteSnapshot& snapshot : allNotes())
        if (snapshot.bookmarkID == bookmarkID)
            kept.append(std::move(snapshot));
    return kept;
}

QList<BookmarkNoteSnapshot> BookmarkNoteService::allNotes() const
{
    requireMainThread("BookmarkNoteService::allNotes");
    try {
        ModelContext context(container_);
        // Not strict: one orphaned note must not keep the others from being listed.
        return fetchSnapshots(context, false);
    } catch (...) {
        fail(BookmarkNoteFailure::Case::storage);
    }
}

// Runs the body in a new context and returns its result. The result waits in an optional until the
// save has succeeded, so a body must return something; those with nothing to tell return 0. The
// deduced return type requires this definition to stand before its callers.
template <class Body>
auto BookmarkNoteService::write(Body&& body)
{
    ModelContext context(container_);
    std::optional<std::invoke_result_t<Body, ModelContext&>> result;
    try {
        result.emplace(body(context));
        if (context.hasChanges())
            save_(context);
    } catch (const BookmarkNoteFailure&) {
        context.rollback();
        throw;
    } catch (...) {
        context.rollback();
        fail(BookmarkNoteFailure::Case::storage);
    }
    // Stands after the try block, so observers are told only once the save is through. It also
    // runs when the body changed nothing, for example when createNote finds the note already
    // there.
    center_->post(persistentStoreDidChange());
    return std::move(*result);
}

BookmarkNoteSnapshot BookmarkNoteService::createNote(const QUuid& bookmarkID, const QString& quoteText,
                                                     const QString& sourceURLString, const QUuid& id,
                                                     const std::optional<QString>& quotePrefix,
                                                     const std::optional<QString>& quoteSuffix)
{
    requireMainThread("BookmarkNoteService::createNote");
    const QString quote = Text::trimmed(quoteText);
    if (quote.isEmpty())
        fail(BookmarkNoteFailure::Case::invalidQuote);
    // Counts the trimmed quote, so surrounding blanks do not use up the limit. Exactly 10000
    // scalars pass and 10001 fail.
    if (Text::scalarCount(quote) > maximumTextLength)
        fail(BookmarkNoteFailure::Case::tooLong);
    for (const auto& around : {quotePrefix, quoteSuffix})
        if (around && Text::scalarCount(*around) > maximumContextLength)
            fail(BookmarkNoteFailure::Case::tooLong);
    if (!isValidSourceURL(sourceURLString))
        fail(BookmarkNoteFailure::Case::invalidSource);

    return write([&](ModelContext& context) {
        std::shared_ptr<Bookmark> bookmark;
        // Looks for the id itself and does not follow merge lists: an id that lives on only in
        // another bookmark's merge list is missingBookmark here.
        for (auto& candidate : context.fetch<Bookmark>())
            if (candidate->id() == bookmarkID) {
                bookmark = std::move(candidate);
                break;
            }
        if (!bookmark)
            fail(BookmarkNoteFailure::Case::missingBookmark);
        const auto copies = copiesOf(context, id);
        if (copies.isEmpty()) {
            // One reading of the clock serves both times, so a new note starts with equal
            // createdAt and updatedAt.
            const Date now = clock_->now();
            auto note = BookmarkNote::make(id, bookmark, quote, std::nullopt, sourceURLString, now, now, quotePrefix,
                                           quoteSuffix);
            context.insert(note);
            return BookmarkNoteSnapshot::of(*note, bookmarkID);
        }
        // A single deleted copy retires the id, even if other copies of it are not marked. This
        // comes before the speaking copy is chosen, since that choice does not look at deletedAt.
        if (std::any_of(copies.begin(), copies.end(), [](const auto& copy) { return copy->deletedAt().has_value(); }))
            fail(BookmarkNoteFailure::Case::missingNote);
        const auto speaking = speakingCopy(copies);
        // An id in use on another bookmark is refused rather than moved or returned.
        if (speaking->bookmarkID() != bookmarkID)
            fail(BookmarkNoteFailure::Case::missingNote);
        return BookmarkNoteSnapshot::of(*speaking, bookmarkID);
    });
}

void BookmarkNoteService::updateComment(const QUuid& noteID, const QString& commentText)
{
    requireMainThread("BookmarkNoteService::updateComment");
    const QString comment = Text::trimmed(commentText);
    if (Text::scalarCount(comment) > maximumTextLength)
        fail(BookmarkNoteFailure::Case::tooLong);
    write([&](ModelContext& context) {
        const auto copies = copiesOf(context, noteID);
        if (copies.isEmpty() || std::any_of(copies.begin(), copies.end(), [](const auto& copy) {
                return copy->deletedAt().has_value();
            }))
            fail(BookmarkNoteFailure::Case::missingNote);
        // All copies get the same time and comment, so afterwards speakingCopy decides between
        // them by quote, prefix and suffix alone.
        const Date now = clock_->now();
        for (const auto& copy : copies) {
            copy->setCommentText(comment.isEmpty() ? std::nullopt : std::optional(comment));
            copy->setUpdatedAt(now);
        }
        return 0;
    });
}

void BookmarkNoteService::deleteNote(const QUuid& id)
{
    requireMainThread("BookmarkNoteService::deleteNote");
    write([&](ModelContext& context) {
        const auto copies = copiesOf(context, id);
        if (copies.isEmpty())
            fail(BookmarkNoteFailure::Case::missingNote);
        const Date now = clock_->now();
        // The emptied records stay in the store as the mark that createNote, updateComment and
        // visitLiveNotes test. Removing them would free the id for a new note.
        for (const auto& copy : copies) {
            copy->setDeletedAt(now);
            copy->setUpdatedAt(now);
            copy->setQuoteText(QString());
            copy->setQuotePrefix(std::nullopt);
            copy->setQuoteSuffix(std::nullopt);
            copy->setCommentText(std::nullopt);
            copy->setSourceURLString(QString());
        }
        return 0;
    });
}

std::shared_ptr<BookmarkNote> BookmarkNoteService::speakingCopy(const QList<std::shared_ptr<BookmarkNote>>& copies)
{
    // An empty list gives null; the callers here pass at least one copy and use the result
    // unchecked.
    if (copies.isEmpty())
        return nullptr;
    // The first minimum is what a stable sort would put first.
    return *std::min_element(copies.begin(), copies.end(),
                             [](const auto& a, const auto& b) { return copyPrecedes(*a, *b); });
}

// Works in three steps: map bookmark ids to the bookmarks standing for them, chain the copies of
// each note id, then visit one copy per live id.
void BookmarkNoteService::visitLiveNotes(
    ModelContext& context, bool strict,
    const std::function<void(const BookmarkNote& note, const QUuid& bookmarkID)>& visit)
{
    const auto bookmarks = context.fetch<Bookmark>();
    // Of two bookmarks listing one merged id, the one with the smaller id text wins: merged ids
    // are taken in descending id text, the later one kept. Only bookmarks with a merge list are
    // sorted; a stable sort of them is the order they have in the sorted whole.
    QList<std::shared_ptr<Bookmark>> merging;
    for (const auto& bookmark : bookmarks)
        if (bookmark->noteMergedBookmarkIDs())
            merging.append(bookmark);
    // From a bookmark id to the id that stands for it. Each value is the id of a fetched bookmark,
    // so a single lookup resolves a note and no chain has to be followed.
    QHash<QUuid, QUuid> standsFor;
    standsFor.reserve(bookmarks.size());
    // If bookmarks A and B both list M and A has the smaller id text, B is entered first and A
    // then overwrites it, so M resolves to A. Entries that do not parse as ids are skipped.
    for (const auto& bookmark : IdTextOrder::sorted(std::move(merging), true))
        for (const QString& merged : bookmark->noteMergedBookmarkIDs().value_or(QStringList()))
            if (const auto mergedID = Uuid::parse(merged))
                standsFor.insert(*mergedID, bookmark->id());
    // A bookmark that exists stands for itself, whatever a merge list says.
    for (const auto& bookmark : bookmarks)
        standsFor.insert(bookmark->id(), bookmark->id());

    // The copies of each note id, in store order: the first copy of each id in `firsts`, each
    // copy's next one through `next`, so that the usual single copy costs no list of its own.
    const auto notes = context.fetch<BookmarkNote>();
    QHash<QUuid, qsizetype> lastOf;  // one past the index of each id's last copy so far
    lastOf.reserve(notes.size());
    std::vector<qsizetype> next(size_t(notes.size()), -1);
    std::vector<qsizetype> firsts;
    // A new hash entry starts at 0, which means not seen yet; that is why indexes are stored plus
    // one. For the ids X, Y, X the loop leaves firsts as 0, 1 and next[0] as 2, so X is read as 0
    // then 2 and Y as 1 alone.
    for (qsizetype i = 0; i < notes.size(); ++i) {
        qsizetype& last = lastOf[notes[i]->id()];
        if (last == 0) {
            firsts.push_back(i);
        } else {
            next[size_t(last - 1)] = i;
        }
        last = i + 1;
    }

    QList<std::shared_ptr<BookmarkNote>> copies;
    for (const qsizetype first : firsts) {
        std::shared_ptr<BookmarkNote> note = notes[first];
        if (next[size_t(first)] >= 0) {
            copies.clear();
            for (qsizetype i = first; i >= 0; i = next[size_t(i)])
                copies.append(notes[i]);
            // A deleted copy silences the whole id, however recent the other copies are.
            if (std::any_of(copies.begin(), copies.end(),
                            [](const auto& copy) { return copy->deletedAt().has_value(); }))
                continue;
            note = speakingCopy(copies);
        } else if (note->deletedAt()) {
            continue;
        }
        const auto related = note->bookmark();
        // The related bookmark is preferred to the stored id. If it resolves to nothing, the
        // stored id gets its own try below.
        const QUuid candidate = related ? related->id() : note->bookmarkID();
        auto resolved = standsFor.constFind(candidate);
        if (resolved == standsFor.cend())
            resolved = standsFor.constFind(note->bookmarkID());
        if (resolved == standsFor.cend()) {
            // Throws in the middle of the walk, so the visitor may already have received earlier
            // notes; a strict caller must discard what it gathered.
            if (strict)
                fail(BookmarkNoteFailure::Case::missingBookmark);
            continue;
        }
        visit(*note, *resolved);
    }
}

QList<BookmarkNoteSnapshot> BookmarkNoteService::fetchSnapshots(ModelContext& context, bool strict)
{
    // Holds the id text next to the snapshot so that it is made once per note and not in each
    // comparison.
    struct Result {
        QString idText;
        BookmarkNoteSnapshot snapshot;
    };
    std::vector<Result> results;
    visitLiveNotes(context, strict, [&](const BookmarkNote& note, const QUuid& bookmarkID) {
        results.push_back({Uuid::text(note.id()), BookmarkNoteSnapshot::of(note, bookmarkID)});
    });
    std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) {
        // Newest means createdAt, so commenting on a note does not move it. Equal times fall back
        // to ascending id text, and as each id is visited once, the order does not depend on the
        // store.
        if (a.snapshot.createdAt != b.snapshot.createdAt)
            return a.snapshot.createdAt > b.snapshot.createdAt;
        return a.idText < b.idText;
    });
    QList<BookmarkNoteSnapshot> snapshots;
    snapshots.reserve(qsizetype(results.size()));
    for (Result& result : results)
        snapshots.append(std::move(result.snapshot));
    return snapshots;
}

bool BookmarkNoteService::isValidSourceURL(const QString& text)
{
    const auto components = UrlComponents::parse(text);
    if (!components || !components->scheme)
        return false;
    // The scheme is compared in lower case, so HTTPS is accepted as well.
    const QString scheme = Text::lowercased(*components->scheme);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (!components->hasNonEmptyHost())
        return false;
    if (!components->port)
        return true;
    const QString& port = *components->port;
    // A port that is present but empty fails, unlike an absent one.
    if (port.isEmpty())
        return false;
    int value = 0;
    for (const QChar c : port) {
        // Admits ASCII digits only, so signs, blanks and the digits of other scripts fail.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // Testing the range after each digit keeps value from overflowing on long input: it is at
        // most 65535 before a step and 655359 after it. Leading zeros pass, so 0080 counts as 80.
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return false;
    }
    // Only zero, in any number of digits, is still to be refused here.
    return value >= 1;
}

}  // namespace pellora
