/*
 * Runs the bookmark note service and its snapshot reading against the fixture's library, from
 * lenient and strict reads to creating, commenting on and deleting notes. Rows are put straight
 * into the library's context, so a test can build states such as several copies of one id, orphans
 * and deletion marks. Service writes go through the fixture's save step, which counts saves or
 * throws, and a notification center counts the store-changed posts. Rows must be saved before the
 * service or a new context is asked about them. The clock is set by hand, so expected times are
 * exact.
 */
#include "PelloraKit/LibraryServices/BookmarkNoteService.h"

#include "LibraryServiceFixture.h"
#include "PelloraKit/Library/BookmarkNote.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Failure = BookmarkNoteFailure::Case;

// A valid web address, so a call that passes it can only fail because of another argument.
const QString source = QStringLiteral("https://a.example/page");

// Passes only when the statement throws a BookmarkNoteFailure of the expected case. Another
// exception type is not caught here and ends the test. A mismatch is non-fatal, so later checks
// still run, and the do-while makes the macro one statement.
#define EXPECT_NOTE_FAILURE(statement, expected)                                                                       \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no failure, expected " << toRaw(expected).toStdString();                                 \
        } catch (const BookmarkNoteFailure& failure) {                                                                 \
            EXPECT_EQ(failure.errorCase(), expected) << failure.caseName().toStdString();                              \
        }                                                                                                              \
    } while (false)

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
QUuid idWithText(const char* text)
{
    return *Uuid::parse(QString::fromLatin1(text));
}

class BookmarkNoteServiceTest : public ::testing::Test, protected test::LibraryServiceFixture {
protected:
    // The fixture is a base class, so the library, clock and center exist before the service is
    // built and outlive it.
    BookmarkNoteService service{library.controller.container(), save(), library.clock, center};

    // Inserts without saving, and returns the live object so that a test can still change it.
    // Calling it twice with one id gives two copies of the same note.
    std::shared_ptr<BookmarkNote> stored(const QUuid& id, const std::shared_ptr<Bookmark>& bookmark,
                                         const QString& quote, std::optional<QString> comment = std::nullopt,
                                         Date createdAt = Date(10), Date updatedAt = Date(10))
    {
        auto note = BookmarkNote::make(id, bookmark, quote, std::move(comment), source, createdAt, updatedAt);
        library.context.insert(note);
        return note;
    }

    QList<BookmarkNoteSnapshot> read(bool strict)
    {
        // A second context sees only what was saved, so pending inserts and edits must be written
        // first.
        library.context.save();
        ModelContext context(library.controller.container());
        return BookmarkNoteService::fetchSnapshots(context, strict);
    }
};

// Three ids with two copies each, one id for every step of the choice: update time, then comment,
// then quote.
TEST_F(BookmarkNoteServiceTest, TheLatestCopySpeaksAndOnEqualTimesTheSmallerComment)
{
    auto bookmark = library.bookmark();
    const QUuid later = Uuid::random();
    stored(later, bookmark, QStringLiteral("old"), std::nullopt, Date(10), Date(10));
    // Update time 20 beats 10, so "new" speaks for this id.
    stored(later, bookmark, QStringLiteral("new"), std::nullopt, Date(10), Date(20));
    const QUuid tied = Uuid::random();
    // Both copies were updated at 10, so the comment decides, and an absent comment counts as
    // smaller than "b".
    stored(tied, bookmark, QStringLiteral("commented"), QStringLiteral("b"), Date(5), Date(10));
    stored(tied, bookmark, QStringLiteral("bare"), std::nullopt, Date(5), Date(10));
    const QUuid quoteTie = Uuid::random();
    // Time and comment are equal here, which leaves the quote: "alpha" sorts before "zeta".
    stored(quoteTie, bookmark, QStringLiteral("zeta"), QStringLiteral("c"), Date(1), Date(10));
    stored(quoteTie, bookmark, QStringLiteral("alpha"), QStringLiteral("c"), Date(1), Date(10));

    const auto snapshots = read(false);
    // Six rows become three snapshots. Their creation times 10, 5 and 1 fix the positions checked
    // below.
    ASSERT_EQ(snapshots.size(), 3);
    EXPECT_EQ(snapshots[0].quoteText, QStringLiteral("new"));
    EXPECT_EQ(snapshots[0].updatedAt, Date(20));
    EXPECT_EQ(snapshots[1].quoteText, QStringLiteral("bare"));
    EXPECT_EQ(snapshots[2].quoteText, QStringLiteral("alpha"));
}

TEST_F(BookmarkNoteServiceTest, AnyMarkedCopyHidesTheNoteInBothModes)
{
    auto bookmark = library.bookmark();
    const QUuid id = Uuid::random();
    stored(id, bookmark, QStringLiteral("one"));
    stored(id, bookmark, QStringLiteral("two"));
    // Only this third copy carries the mark. The two live ones must not bring the note back.
    stored(id, bookmark, QString())->setDeletedAt(Date(30));
    // A marked orphan fails neither reading.
    auto orphan = stored(Uuid::random(), bookmark, QString());
    // Both links have to go, because a stored id that still names a bookmark is enough to resolve
    // the note.
    orphan->setBookmark(nullptr);
    orphan->setBookmarkID(Uuid::random());
    orphan->setDeletedAt(Date(30));

    EXPECT_TRUE(read(false).isEmpty());
    EXPECT_TRUE(read(true).isEmpty());
}

// The reading is strict, so a note whose bookmark could not be resolved would throw instead of
// quietly shortening the list.
TEST_F(BookmarkNoteServiceTest, NotesFollowMergedBookmarksAndExistingBookmarksStandForThemselves)
{
    const QUuid mergedAway = Uuid::random();
    // Both bookmarks claim the merged id below. The one with the smaller id text, starting with 1,
    // must win over the one starting with 2.
    auto smaller = library.bookmark({.id = idWithText("10000000-0000-4000-8000-000000000000")});
    auto larger = library.bookmark({.id = idWithText("20000000-0000-4000-8000-000000000000")});
    auto listedButAlive = library.bookmark();
    // An entry that is no UUID is skipped and a lower-case one is accepted. Listing a bookmark
    // that still exists must not draw its notes away.
    larger->setNoteMergedBookmarkIDs(
        QStringList{QStringLiteral("not a uuid"), Uuid::text(mergedAway).toLower(), Uuid::text(listedButAlive->id())});
    smaller->setNoteMergedBookmarkIDs(QStringList{Uuid::text(mergedAway)});

    auto viaMerge = stored(Uuid::random(), larger, QStringLiteral("merged"), std::nullopt, Date(3));
    // Without the relationship, only the merged-away id is left to lead this note to a bookmark.
    viaMerge->setBookmark(nullptr);
    viaMerge->setBookmarkID(mergedAway);
    stored(Uuid::random(), listedButAlive, QStringLiteral("alive"), std::nullopt, Date(2));
    // An empty relationship falls back to the stored id.
    auto byStoredID = stored(Uuid::random(), larger, QStringLiteral("stored id"), std::nullopt, Date(1));
    byStoredID->setBookmark(nullptr);

    // Creation times 3, 2 and 1 put the snapshots in the order merged, alive, stored id.
    const auto snapshots = read(true);
    ASSERT_EQ(snapshots.size(), 3);
    EXPECT_EQ(snapshots[0].bookmarkID, smaller->id());
    EXPECT_EQ(snapshots[1].bookmarkID, listedButAlive->id());
    EXPECT_EQ(snapshots[2].bookmarkID, larger->id());
}

// The same store gives one note leniently, while a single unmarked orphan makes the whole strict
// reading throw.
TEST_F(BookmarkNoteServiceTest, ALiveOrphanIsLeftOutLenientlyAndFailsAStrictReading)
{
    auto bookmark = library.bookmark();
    stored(Uuid::random(), bookmark, QStringLiteral("kept"));
    auto orphan = stored(Uuid::random(), bookmark, QStringLiteral("orphan"));
    orphan->setBookmark(nullptr);
    orphan->setBookmarkID(Uuid::random());

    ASSERT_EQ(read(false).size(), 1);
    library.context.save();
    ModelContext context(library.controller.container());
    EXPECT_NOTE_FAILURE(BookmarkNoteService::fetchSnapshots(context, true), Failure::missingBookmark);
}

// Rows are inserted as b, nine, a, so insertion order cannot pass. The oldest note has the
// smallest id text, which shows that time is compared before id. Only a and b, both created at 5,
// are settled by their ids.
TEST_F(BookmarkNoteServiceTest, ResultOrderIsNewestFirstThenAscendingIdText)
{
    auto bookmark = library.bookmark();
    const QUuid b = idWithText("B0000000-0000-4000-8000-000000000000");
    const QUuid a = idWithText("A0000000-0000-4000-8000-000000000000");
    const QUuid nine = idWithText("90000000-0000-4000-8000-000000000000");
    stored(b, bookmark, QStringLiteral("b"), std::nullopt, Date(5));
    stored(nine, bookmark, QStringLiteral("old"), std::nullopt, Date(1));
    stored(a, bookmark, QStringLiteral("a"), std::nullopt, Date(5));
    const auto snapshots = read(false);
    ASSERT_EQ(snapshots.size(), 3);
    EXPECT_EQ(snapshots[0].id, a);
    EXPECT_EQ(snapshots[1].id, b);
    EXPECT_EQ(snapshots[2].id, nine);
}

TEST(BookmarkNoteSourceURLTest, RequiresWebSchemeHostAndAPortInRange)
{
    // Ports 1 and 65535 are the accepted ends, with 0 and 65536 just outside. A colon with no
    // digits is refused, and so is a number too large for 32 bits. The scheme may be in capitals,
    // but a missing host or a space in it fails.
    const std::pair<const char*, bool> cases[] = {
        {"https://a.example/path", true},
        {"HTTPS://a.example/", true},
        {"http://a.example:8080/", true},
        {"https://h:65535/x", true},
        {"https://h:1/", true},
        {"ftp://a.example/", false},
        {"https:///path", false},
        {"a.example/path", false},
        {"https://h:0/", false},
        {"https://h:65536/", false},
        {"https://h:/", false},
        {"https://h:99999999999/", false},
        {"", false},
        {"https://a b/", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(BookmarkNoteService::isValidSourceURL(QString::fromUtf8(text)), valid) << text;
}

// The bookmark id is in no store, so a lookup made first would answer missingBookmark to each
// call. Only the last call, whose arguments are valid, may get that far.
TEST_F(BookmarkNoteServiceTest, CreateValidatesBeforeLookingAtTheStore)
{
    const QUuid missing = Uuid::random();
    // The quote is blank once trimmed, which counts as no quote.
    EXPECT_NOTE_FAILURE(service.createNote(missing, QStringLiteral(" \n "), source, Uuid::random()),
                        Failure::invalidQuote);
    EXPECT_NOTE_FAILURE(service.createNote(missing, QStringLiteral("q"), QStringLiteral("ftp://x/"), Uuid::random()),
                        Failure::invalidSource);
    // One character over the limit; the next test stores a quote of exactly 10000.
    EXPECT_NOTE_FAILURE(service.createNote(missing, QString(10001, QLatin1Char('q')), source, Uuid::random()),
                        Failure::tooLong);
    // The prefix may have 64 characters, so 65 is the first length refused.
    EXPECT_NOTE_FAILURE(
        service.createNote(missing, QStringLiteral("q"), source, Uuid::random(), QString(65, QLatin1Char('p'))),
        Failure::tooLong);
    // 13 characters of five scalars each are 65 scalars.
    QString family;
    // Each round adds three emoji and two joiners, which a reader sees as one character. A limit
    // counted in visible characters would see 13 and let this suffix through.
    for (int i = 0; i < 13; ++i)
        family += QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    EXPECT_NOTE_FAILURE(service.createNote(missing, QStringLiteral("q"), source, Uuid::random(), std::nullopt, family),
                        Failure::tooLong);
    EXPECT_NOTE_FAILURE(service.createNote(missing, QStringLiteral("q"), source, Uuid::random()),
                        Failure::missingBookmark);
    // A refused call neither saves nor notifies.
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(notifications, 0);
}

TEST_F(BookmarkNoteServiceTest, CreateStoresTheTrimmedQuoteAndKeepsContextAsGiven)
{
    auto bookmark = library.bookmark({.urlString = QStringLiteral("https://b.example/")});
    library.context.save();
    library.clock.setNow(Date(500));
    const QString quote = QString(10000, QLatin1Char('q'));
    const QUuid id = Uuid::random();
    // With the space and the newline the quote has 10002 characters, so trimming must come before
    // the length check. The suffix sits exactly at its limit of 64.
    const auto snapshot = service.createNote(bookmark->id(), QStringLiteral(" ") + quote + "\n", source, id, QString(),
                                             QString(64, QLatin1Char('s')));
    // Both times come from the clock, and the empty prefix stays an empty string instead of
    // becoming absent.
    EXPECT_EQ(snapshot,
              (BookmarkNoteSnapshot{id, bookmark->id(), quote, std::nullopt, source, Date(500), Date(500), QString(),
                                    QString(64, QLatin1Char('s'))}));
    const auto notes = library.context.fetch<BookmarkNote>();
    ASSERT_EQ(notes.size(), 1);
    // The note keeps the bookmark's own address beside its source, and the two differ here.
    EXPECT_EQ(notes[0]->bookmarkURLString(), QStringLiteral("https://b.example/"));
    EXPECT_EQ(notes[0]->quotePrefix(), QString());
    EXPECT_EQ(service.notes(bookmark->id()), QList{snapshot});
    // Saves made directly on the library's context bypass the counting step, so this is the
    // service's save alone.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(notifications, 1);
}

// Repeating a create with the same id and bookmark is harmless: the stored note comes back
// unchanged, even with another quote and a later clock.
TEST_F(BookmarkNoteServiceTest, CreatingAgainReturnsTheFirstNoteWithoutSaving)
{
    auto bookmark = library.bookmark();
    library.context.save();
    const QUuid id = Uuid::random();
    const auto first = service.createNote(bookmark->id(), QStringLiteral("first"), source, id);
    library.clock.advance(5);
    const auto second = service.createNote(bookmark->id(), QStringLiteral("second"), source, id);
    EXPECT_EQ(second, first);
    EXPECT_EQ(saves, 1);
    // The repeated call posts a notification although it saved nothing.
    EXPECT_EQ(notifications, 2);

    auto other = library.bookmark();
    library.context.save();
    // An id already used under one bookmark cannot be claimed for another, even with the same
    // quote.
    EXPECT_NOTE_FAILURE(service.createNote(other->id(), QStringLiteral("first"), source, id), Failure::missingNote);
}

// Reading follows merge lists, but creating needs a bookmark that exists under the given id
// itself.
TEST_F(BookmarkNoteServiceTest, CreateDoesNotFollowMerges)
{
    const QUuid mergedAway = Uuid::random();
    auto survivor = library.bookmark();
    survivor->setNoteMergedBookmarkIDs(QStringList{Uuid::text(mergedAway)});
    library.context.save();
    EXPECT_NOTE_FAILURE(service.createNote(mergedAway, QStringLiteral("q"), source, Uuid::random()),
                        Failure::missingBookmark);
}

TEST_F(BookmarkNoteServiceTest, CommentChangesEveryCopyWithOneTime)
{
    auto bookmark = library.bookmark();
    const QUuid id = Uuid::random();
    auto one = stored(id, bookmark, QStringLiteral("q"));
    auto two = stored(id, bookmark, QStringLiteral("q"));
    library.context.save();
    library.clock.setNow(Date(700));

    service.updateComment(id, QStringLiteral("  said  "));
    // The service was given the container, not this context, so a fetch comes before the held
    // copies are read.
    library.context.fetch<BookmarkNote>();
    // One clock value goes to both copies, so neither becomes the later one, and the creation time
    // stays at 10.
    for (const auto& copy : {one, two}) {
        EXPECT_EQ(copy->commentText(), QStringLiteral("said"));
        EXPECT_EQ(copy->updatedAt(), Date(700));
        EXPECT_EQ(copy->createdAt(), Date(10));
    }
    library.clock.setNow(Date(800));
    // A comment that is blank after trimming is removed, not stored as empty text, and this still
    // counts as an update.
    service.updateComment(id, QStringLiteral(" "));
    library.context.fetch<BookmarkNote>();
    EXPECT_EQ(one->commentText(), std::nullopt);
    EXPECT_EQ(one->updatedAt(), Date(800));
    EXPECT_NOTE_FAILURE(service.updateComment(id, QString(10001, QLatin1Char('c'))), Failure::tooLong);
    EXPECT_NOTE_FAILURE(service.updateComment(Uuid::random(), QStringLiteral("c")), Failure::missingNote);
    // Two successful updates; the too-long comment and the unknown id add nothing.
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(notifications, 2);
}

// Deleting keeps the row as a marker. The texts are cleared, while the bookmark id and creation
// time remain.
TEST_F(BookmarkNoteServiceTest, DeleteMarksEveryCopyAndTheIdStaysGone)
{
    auto bookmark = library.bookmark();
    const QUuid id = Uuid::random();
    auto note = stored(id, bookmark, QStringLiteral("q"), QStringLiteral("c"));
    // Set so that the check below shows a prefix being cleared, not one that was never there.
    note->setQuotePrefix(QStringLiteral("p"));
    library.context.save();

    library.clock.setNow(Date(900));
    service.deleteNote(id);
    library.context.fetch<BookmarkNote>();
    EXPECT_EQ(note->deletedAt(), Date(900));
    EXPECT_EQ(note->quoteText(), QString());
    EXPECT_EQ(note->quotePrefix(), std::nullopt);
    EXPECT_EQ(note->commentText(), std::nullopt);
    EXPECT_EQ(note->sourceURLString(), QString());
    EXPECT_EQ(note->bookmarkID(), bookmark->id());
    EXPECT_EQ(note->createdAt(), Date(10));
    EXPECT_TRUE(service.notes(bookmark->id()).isEmpty());

    library.clock.setNow(Date(950));
    // Deleting a marked note again succeeds and moves the mark from 900 to 950.
    service.deleteNote(id);
    library.context.fetch<BookmarkNote>();
    EXPECT_EQ(note->deletedAt(), Date(950));
    EXPECT_NOTE_FAILURE(service.updateComment(id, QStringLiteral("c")), Failure::missingNote);
    // The marker blocks its id for good: a create with it fails instead of reviving the note.
    EXPECT_NOTE_FAILURE(service.createNote(bookmark->id(), QStringLiteral("q"), source, id), Failure::missingNote);
    EXPECT_NOTE_FAILURE(service.deleteNote(Uuid::random()), Failure::missingNote);
    // One post for each of the two deletions, none for the failed calls.
    EXPECT_EQ(notifications, 2);
}

TEST_F(BookmarkNoteServiceTest, AFailingSaveIsStorageAndLeavesNothingBehind)
{
    auto bookmark = library.bookmark();
    const QUuid id = Uuid::random();
    stored(id, bookmark, QStringLiteral("q"));
    library.context.save();
    // Taken while saving still works, as the state to compare with after the failures.
    const auto before = service.allNotes();

    // From here the save step throws before it reaches the context, and the service must report
    // that as its own storage case.
    failSaves = true;
    EXPECT_NOTE_FAILURE(service.createNote(bookmark->id(), QStringLiteral("new"), source, Uuid::random()),
                        Failure::storage);
    EXPECT_NOTE_FAILURE(service.updateComment(id, QStringLiteral("c")), Failure::storage);
    EXPECT_NOTE_FAILURE(service.deleteNote(id), Failure::storage);
    EXPECT_EQ(notifications, 0);
    // Equal lists show that no new note, comment or deletion mark outlived its failed save.
    EXPECT_EQ(service.allNotes(), before);
}

// The note is listed under the surviving bookmark's id. Asking for the absorbed id gives an empty
// list, not a failure.
TEST_F(BookmarkNoteServiceTest, ListsIncludeNotesOfAbsorbedBookmarks)
{
    const QUuid absorbed = Uuid::random();
    auto survivor = library.bookmark();
    survivor->setNoteMergedBookmarkIDs(QStringList{Uuid::text(absorbed)});
    auto note = stored(Uuid::random(), survivor, QStringLiteral("q"));
    note->setBookmark(nullptr);
    note->setBookmarkID(absorbed);
    library.context.save();
    ASSERT_EQ(service.notes(survivor->id()).size(), 1);
    EXPECT_TRUE(service.notes(absorbed).isEmpty());
}

}  // namespace
}  // namespace pellora
