/*
 * Checks how an importer empties the shared inbox into the library. For each entry it saves a
 * bookmark through the saver, marks the file with the id of the bookmark that now stands for the
 * draft, hands any companion intake over to the store under that id, and then removes the file.
 * The order makes a pass repeatable: if it stops halfway, the file is still there and the next
 * pass continues without adding a second bookmark. The tests interrupt or alter these steps and
 * then compare the files, the library and the companion store.
 */
#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"

#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::inboxDraft;
using test::inboxFile;

// The inbox, repository and importer share the library's clock, and the repository's save function
// refers back to the fixture, so duringSave can be set after everything has been built.
struct ImporterTest : ::testing::Test {
    test::LibraryFixture library;
    test::ScratchDirectory scratch;
    QString directory = scratch.file("IncomingBookmarks");
    std::shared_ptr<SharedBookmarkInbox> inbox = std::make_shared<SharedBookmarkInbox>(directory, library.clock);
    std::function<void()> duringSave;  // runs inside each library save, before the context is saved
    std::shared_ptr<SqliteBookmarkRepository> repository = std::make_shared<SqliteBookmarkRepository>(
        library.context, library.clock,
        SqliteBookmarkRepository::Dependencies{[this] {
                                                   // The hook is taken out before it is called, so it
                                                   // runs for one save only. If it stayed, the file
                                                   // would be rewritten again at any later save in the
                                                   // pass.
                                                   if (duringSave)
                                                       std::exchange(duringSave, nullptr)();
                                                   library.context.save();
                                               },
                                               {}});
    SharedCompanionStore store{scratch.file("companion")};
    SharedBookmarkInboxImporter importer{inbox, repository, store, library.clock};

    // Each call makes an intake with a new random id, so a test has to keep the one it put into
    // the draft in order to find it again.
    ShareCompanionIntake intakeFor(const BookmarkDraft& draft) const
    {
        return ShareCompanionIntake(Uuid::random(), draft.id, draft.urlString, draft.title, std::nullopt,
                                    Date(790000000), "scope", Date(700000000), 2);
    }
    // Finds the store's entry by the intake's id and returns the bookmark id it was handed over
    // with. The scope must be the one intakeFor uses. Nothing is returned when the intake has not
    // arrived.
    std::optional<QUuid> handedOverAs(const ShareCompanionIntake& intake) const
    {
        for (const auto& entry : store.entries("scope")) {
            if (entry.id == intake.id())
                return entry.canonicalID;
        }
        return std::nullopt;
    }
};

TEST_F(ImporterTest, AnEmptyInboxImportsNothing)
{
    EXPECT_EQ(importer.importPending(), 0);
    EXPECT_TRUE(repository->fetchBookmarks().isEmpty());
}

TEST_F(ImporterTest, EntriesBecomeBookmarksOldestFirstAndTheirFilesGo)
{
    BookmarkDraft first = inboxDraft("https://example.com/1", "One");
    first.createdAt.reset();
    first.companionIntake = intakeFor(first);
    const BookmarkDraft second = inboxDraft("https://example.com/2", "Two");
    inbox->enqueue(first);
    inbox->enqueue(second);
    // The files are written moments apart, so their times are set by hand, one second between
    // each. This fixes their order and also gives the exact dates expected below for entries that
    // carry none.
    test::setModificationTime(inboxFile(directory, first.id), 1700000000, 0);
    test::setModificationTime(inboxFile(directory, second.id), 1700000001, 0);
    const QUuid gone = Uuid::random();
    // A request to return a bookmark to unread that names an unknown id and has no draft. It
    // becomes a new bookmark with the request's id and address, dated by its file.
    inbox->enqueue(InboxEnvelope::returnToUnread(gone, "https://example.com/gone", std::nullopt));
    test::setModificationTime(inboxFile(directory, gone), 1700000002, 0);

    EXPECT_EQ(importer.importPending(), 3);
    EXPECT_TRUE(test::fileNames(directory).isEmpty());
    const auto one = repository->bookmark(first.id);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->createdAt(), Date::fromUnixTime(1700000000));  // the file's time stands in
    EXPECT_EQ(repository->bookmark(second.id)->createdAt(), *second.createdAt);
    EXPECT_EQ(handedOverAs(*first.companionIntake), first.id);
    const auto fromURL = repository->bookmark(gone);
    ASSERT_TRUE(fromURL);
    EXPECT_EQ(fromURL->urlString(), "https://example.com/gone");
    EXPECT_EQ(fromURL->createdAt(), Date::fromUnixTime(1700000002));
}

// When the draft's id belongs to an unread bookmark, there is nothing to save: address, title and
// arrival date stay as they are. The entry still counts as imported, and its intake is handed over
// under that bookmark's id.
TEST_F(ImporterTest, AnUnreadBookmarkWithTheDraftsIdIsLeftAsItIs)
{
    const auto unread = library.bookmark({.urlString = "https://example.com/old", .title = "Unread"});
    library.context.save();
    BookmarkDraft draft = inboxDraft("https://example.com/new-address", "Other", unread->id());
    draft.companionIntake = intakeFor(draft);
    inbox->enqueue(draft);
    const int saves = library.saves;

    EXPECT_EQ(importer.importPending(), 1);
    EXPECT_EQ(library.saves, saves);
    EXPECT_EQ(unread->urlString(), "https://example.com/old");
    EXPECT_FALSE(unread->arrivedAt());
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);
    EXPECT_EQ(handedOverAs(*draft.companionIntake), unread->id());
}

// A mark means that the library save is already done, so the importer skips it and uses the id in
// the mark. The random id belongs to no bookmark, which shows that it is taken from the mark and
// not looked up.
TEST_F(ImporterTest, AMarkedEntryIsOnlyHandedOverAndAcknowledged)
{
    BookmarkDraft draft = inboxDraft("https://example.com/marked");
    draft.companionIntake = intakeFor(draft);
    inbox->enqueue(draft);
    const QUuid canonical = Uuid::random();
    inbox->markImported(*inbox->nextPendingEntry(), canonical);

    EXPECT_EQ(importer.importPending(), 1);
    EXPECT_TRUE(repository->fetchBookmarks().isEmpty());
    EXPECT_TRUE(test::fileNames(directory).isEmpty());
    EXPECT_EQ(handedOverAs(*draft.companionIntake), canonical);
}

// The mark is not waited for on disk: a crash may undo it, and with it the removal that came
// after, leaving the file as it was read.
TEST_F(ImporterTest, AnEntryWhoseMarkACrashUndidIsImportedAgainWithoutASecondBookmark)
{
    const auto known = library.bookmark({.urlString = "https://example.com/known", .title = "Known"});
    library.context.save();
    const struct {
        const char* name;
        QString url;
        std::optional<QUuid> canonicalID;  // absent: the draft's own id
    } cases[] = {
        {"a new link", "https://example.com/new", std::nullopt},
        {"a link the library holds", "https://example.com/known/", known->id()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BookmarkDraft draft = inboxDraft(c.url);
        draft.companionIntake = intakeFor(draft);
        inbox->enqueue(draft);
        const QString file = inboxFile(directory, draft.id);
        // The bytes are kept from before the first pass, when the file has no mark yet. Writing
        // them back later recreates what a crash would leave behind.
        const QByteArray unmarked = test::fileBytes(file);
        ASSERT_EQ(importer.importPending(), 1);
        const auto bookmarks = repository->fetchBookmarks().size();

        FileSystem::writeAtomically(file, unmarked);
        // The second pass must recognise its own earlier work. The new link is found by the
        // draft's id, which the first pass gave to the bookmark; the known link is matched again
        // by address, since no bookmark has that draft's id.
        EXPECT_EQ(importer.importPending(), 1);
        EXPECT_EQ(repository->fetchBookmarks().size(), bookmarks);
        EXPECT_EQ(handedOverAs(*draft.companionIntake), c.canonicalID.value_or(draft.id));
        // The intake is handed over twice with the same id, and the store must still hold a single
        // entry for it.
        EXPECT_EQ(std::ranges::count_if(store.entries("scope"),
                                        [&](const auto& entry) { return entry.id == draft.companionIntake->id(); }),
                  1);
        EXPECT_TRUE(test::fileNames(directory).isEmpty());
    }
}

// The file changes between being read and being removed, so the importer must not delete it on the
// strength of the first read. It reads the new content in the same pass, finds the unread bookmark
// it has just saved under that id and leaves it alone, which is why the title is still "Before".
TEST_F(ImporterTest, AFileRewrittenDuringTheSaveIsImportedAgainLaterInThePass)
{
    const BookmarkDraft draft = inboxDraft("https://example.com/race", "Before");
    inbox->enqueue(draft);
    duringSave = [&] { inbox->enqueue(inboxDraft("https://example.com/race", "After", draft.id)); };

    EXPECT_EQ(importer.importPending(), 1);  // only the second read of the file was removed by this pass
    EXPECT_TRUE(test::fileNames(directory).isEmpty());
    EXPECT_EQ(repository->fetchBookmarks().size(), 1);
    EXPECT_EQ(repository->bookmark(draft.id)->title(), "Before");
}

// Unlike an unread bookmark with the draft's id, a read one does go through the saver, which marks
// it unread and sets its arrival date to the current time.
TEST_F(ImporterTest, AReadBookmarkGoesBackToUnreadThroughTheSaver)
{
    const auto read = library.bookmark({.urlString = "https://example.com/read", .isRead = true});
    library.context.save();
    library.clock.setNow(Date(820000000));
    inbox->enqueue(inboxDraft("https://example.com/read/", "Again", read->id()));
    EXPECT_EQ(importer.importPending(), 1);
    EXPECT_FALSE(read->isRead());
    EXPECT_EQ(read->arrivedAt(), Date(820000000));
}

TEST_F(ImporterTest, AFailedHandOverEndsThePassAndTheNextPassDoesNotSaveAgain)
{
    BookmarkDraft draft = inboxDraft("https://example.com/handover");
    draft.companionIntake = intakeFor(draft);
    inbox->enqueue(draft);
    // The default store cannot be made: its container lies below a plain file.
    FileSystem::writeAtomically(scratch.file("blocker"), "file");
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", scratch.file("blocker/data").toUtf8());
    // Without a store of its own, the importer uses the default one, whose place depends on
    // XDG_DATA_HOME. That now points below a plain file, where no directory can be created.
    const SharedBookmarkInboxImporter withoutStore(inbox, repository, std::nullopt, library.clock);
    const auto error = test::thrownError<SharedCompanionStoreError>([&] { withoutStore.importPending(); });
    // The variable applies to the whole process, so it is put back before the first check; a
    // failed ASSERT would otherwise leave the test with the setting still changed.
    qputenv("XDG_DATA_HOME", savedHome);
    EXPECT_TRUE(error);
    ASSERT_EQ(test::fileNames(directory).size(), 1);
    // The save and the mark came before the failed hand-over, so the file remains and already
    // names the bookmark. The next pass has a working store and needs only to hand over and
    // remove.
    EXPECT_EQ(inbox->nextPendingEntry()->importedCanonicalID, draft.id);

    const int saves = library.saves;
    EXPECT_EQ(importer.importPending(), 1);
    EXPECT_EQ(library.saves, saves);
    EXPECT_EQ(handedOverAs(*draft.companionIntake), draft.id);
}

}  // namespace
}  // namespace pellora
