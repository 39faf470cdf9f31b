/*
 * Runs the draft saver on scratch files and reads back what each save left in the inbox directory,
 * the companion store and the save signal. A share of a page that already waits folds into its
 * file; failing that, a URL found in the known-bookmark index becomes a return to unread;
 * otherwise a new file is written. Companion settings decide whether a created draft also gets an
 * intake, which is queued in the store. The last tests make storage fail and check that nothing is
 * left half done.
 */
#include "PelloraShareCore/Inbox/InboxBookmarkDraftSaver.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"
#include "tests/support/WriteFaultLoop.h"

#include <QThreadPool>
#include <gtest/gtest.h>

namespace pellora {
namespace {

using Kind = BookmarkDraftSaveOutcome::Kind;
using test::fileBytes;
using test::inboxDraft;
using test::inboxFile;

// The fixture base is built before these members, so `scratch` and `clock` are ready for their
// initialisers. `defaults` must stay above `signal`, which is built from it.
struct InboxSaverTest : ::testing::Test, test::InboxFixture {
    std::shared_ptr<TypedDefaults> defaults = std::make_shared<TypedDefaults>(scratch.file("group.json"));
    std::shared_ptr<SharedSaveSignal> signal = std::make_shared<SharedSaveSignal>(defaults, clock);
    SharedCompanionStore store{scratch.file("companion")};
    // Declared last, so it is destroyed first: the pool's destructor waits for its running work
    // while the scratch files still exist.
    QThreadPool writer;

    InboxSaverTest() { writer.setMaxThreadCount(1); }

    // Fills in the settings an intake is made from. Passing nullopt leaves out the revision alone,
    // which is enough to stop the intake.
    void allowAutomaticIntake(std::optional<qint64> controlRevision = 3)
    {
        ShareCompanionSettings settings;
        settings.accountScope = QStringLiteral("scope");
        settings.automaticEnabled = true;
        settings.automaticSince = Date(700000000);
        settings.controlRevision = controlRevision;
        settings.selectedMacID = Uuid::random();
        settings.pairingApproved = true;
        settings.selectedMacSupportsIntake = true;
        settings.ownerGeneration = 4;
        store.saveSettings(settings);
    }

    InboxBookmarkDraftSaver saver(std::shared_ptr<KnownBookmarkURLIndex> index = nullptr)
    {
        return InboxBookmarkDraftSaver(inbox, signal, std::move(index), store, clock);
    }

    std::vector<SharedBookmarkInbox::PendingEntry> pending() const
    {
        std::vector<SharedBookmarkInbox::PendingEntry> entries;
        // One lock covers both the listing and the reads, so no file can change or vanish between
        // them for others who take the same lock.
        SharedFileLock(directory).withLock([&] {
            for (const QString& file : inbox->pendingFileURLs())
                entries.push_back(inbox->readEntry(file));
        });
        return entries;
    }
};

TEST_F(InboxSaverTest, ARepeatedShareFoldsIntoTheWaitingFile)
{
    allowAutomaticIntake();
    auto s = saver();
    const BookmarkDraft first = inboxDraft("https://Example.com/a/#x", "First");
    const auto created = s.save(first);
    EXPECT_EQ(created, BookmarkDraftSaveOutcome::created(first.id));
    // Reading through a second signal object over the same defaults shows that the ID went through
    // the stored defaults, not through the saver's own signal.
    EXPECT_EQ(SharedSaveSignal(defaults, clock).consumeBookmarkID(), first.id);
    const auto waiting = pending();
    ASSERT_EQ(waiting.size(), 1u);
    const auto intake = waiting[0].envelope.draft()->companionIntake;
    ASSERT_TRUE(intake);
    EXPECT_EQ(intake->bookmarkID(), first.id);
    EXPECT_EQ(intake->ownerGeneration(), 4);
    EXPECT_EQ(intake->createdAt(), clock.now());
    EXPECT_EQ(store.entries("scope").size(), 1u);

    clock.advance(60);
    // Host case, trailing slash, fragment and the utm_source parameter differ from the first URL,
    // yet both count as the same page. The second draft's title, URL and text replace the first's,
    // while its ID is dropped: the file name, the stored draft and the outcome keep the first ID.
    BookmarkDraft second = inboxDraft("https://example.com/a?utm_source=z", "Second");
    second.sourceText = QStringLiteral("second text");
    EXPECT_EQ(s.save(second), BookmarkDraftSaveOutcome::created(first.id));
    EXPECT_EQ(SharedSaveSignal(defaults, clock).consumeBookmarkID(), first.id);

    const auto folded = pending();
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].fileURL, inboxFile(directory, first.id));
    const BookmarkDraft stored = *folded[0].envelope.draft();
    EXPECT_EQ(stored.id, first.id);
    EXPECT_EQ(stored.title, "Second");
    EXPECT_EQ(stored.urlString, second.urlString);
    EXPECT_EQ(stored.sourceText, "second text");
    // The clock has moved on 60 seconds, but the intake still equals the one made at the first
    // save, creation time included.
    EXPECT_EQ(stored.companionIntake, intake);
    EXPECT_EQ(store.entries("scope").size(), 1u);  // the same intake queued again is the same entry
}

TEST_F(InboxSaverTest, AURLTheLibraryHoldsBecomesAReturnToUnread)
{
    allowAutomaticIntake();
    const QUuid known = Uuid::random();
    auto index = std::make_shared<KnownBookmarkURLIndex>(scratch.file("group"),
                                                         KnownBookmarkURLIndex::Directory::create, &writer);
    index->rebuild({{known, "https://example.com/known", Date(1)}});
    auto s = saver(index);

    // Upper-case scheme and host and the trailing slash do not prevent the match with the indexed
    // URL.
    const BookmarkDraft draft = inboxDraft("HTTPS://EXAMPLE.com/known/", "Again");
    EXPECT_EQ(s.save(draft), BookmarkDraftSaveOutcome::returnedToUnread(known));
    const auto waiting = pending();
    ASSERT_EQ(waiting.size(), 1u);
    // The file is named after the library's bookmark, while the envelope inside still holds the
    // new draft under its own ID.
    EXPECT_EQ(waiting[0].fileURL, inboxFile(directory, known));
    EXPECT_EQ(waiting[0].envelope.kind(), InboxEnvelope::Kind::returnToUnread);
    EXPECT_EQ(waiting[0].envelope.bookmarkID(), known);
    EXPECT_EQ(waiting[0].envelope.urlString(), draft.urlString);
    EXPECT_EQ(waiting[0].envelope.draft()->id, draft.id);
    // The settings would allow an intake, but a page the library already holds gets none, and
    // nothing is queued for it.
    EXPECT_FALSE(waiting[0].envelope.draft()->companionIntake);
    EXPECT_TRUE(store.entries("scope").empty());
    EXPECT_EQ(SharedSaveSignal(defaults, clock).consumeBookmarkID(), known);

    // A later share of the same page folds into it and stays a returnToUnread.
    EXPECT_EQ(s.save(inboxDraft("https://example.com/known#again", "Third")),
              BookmarkDraftSaveOutcome::returnedToUnread(known));
    const auto folded = pending();
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_EQ(folded[0].envelope.kind(), InboxEnvelope::Kind::returnToUnread);
    EXPECT_EQ(folded[0].envelope.draft()->title, "Third");
    // Lets work on the pool finish before the test's locals go out of scope.
    writer.waitForDone();
}

TEST_F(InboxSaverTest, AWaitingSaveWinsOverTheLibraryMatch)
{
    const BookmarkDraft first = inboxDraft("https://example.com/w");
    auto plain = saver();
    // Saved without an index, so the page waits as a created draft before the library match comes
    // into play.
    plain.save(first);
    auto index = std::make_shared<KnownBookmarkURLIndex>(scratch.file("group"),
                                                         KnownBookmarkURLIndex::Directory::create, &writer);
    index->rebuild({{Uuid::random(), "https://example.com/w", Date(1)}});
    // The index offers a different, random ID for this page, but the waiting file is preferred. If
    // the index won, the outcome would carry that random ID.
    EXPECT_EQ(saver(index).save(inboxDraft("https://example.com/w/")), BookmarkDraftSaveOutcome::created(first.id));
    EXPECT_EQ(pending().size(), 1u);
    writer.waitForDone();
}

TEST_F(InboxSaverTest, SourceTextIsRetainedAsTheLibraryWouldKeepIt)
{
    struct Row {
        std::optional<QString> given;
        std::optional<QString> stored;
    };
    const QString long8001(8001, u'a');
    const std::vector<Row> rows{
        {long8001, long8001.left(8000)},
        {QString(8000, u'b'), QString(8000, u'b')},
        {QStringLiteral(" \n\t "), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        // A random URL for each row keeps the drafts apart. With one shared URL the second row
        // would fold into the first row's file, and no file would bear the ID read below.
        BookmarkDraft draft = inboxDraft(QStringLiteral("https://example.com/%1").arg(Uuid::text(Uuid::random())));
        draft.sourceText = row.given;
        saver().save(draft);
        const auto entry
            = SharedFileLock(directory).withLock([&] { return inbox->readEntry(inboxFile(directory, draft.id)); });
        EXPECT_EQ(entry.envelope.draft()->sourceText, row.stored);
    }
}

TEST_F(InboxSaverTest, NoIntakeWithoutEverySettingOrWithUnreadableSettings)
{
    allowAutomaticIntake(std::nullopt);
    saver().save(inboxDraft("https://example.com/no-revision"));
    // Taking the first entry is enough because this save is the only one so far.
    EXPECT_FALSE(pending()[0].envelope.draft()->companionIntake);

    // Settings that cannot be parsed cost the draft its intake, not the save itself.
    FileSystem::writeAtomically(store.directoryURL() + "/settings.json", "not json");
    const BookmarkDraft draft = inboxDraft("https://example.com/unreadable-settings");
    EXPECT_EQ(saver().save(draft), BookmarkDraftSaveOutcome::created(draft.id));
    EXPECT_EQ(pending().size(), 2u);
    for (const auto& entry : pending())
        EXPECT_FALSE(entry.envelope.draft()->companionIntake);

    // An intake the initialiser refuses (no HTTP address): saved without one. The draft's own
    // intake is never carried into the inbox.
    allowAutomaticIntake();
    BookmarkDraft carrying = inboxDraft("ftp://example.com/not-for-a-mac");
    // This intake has an https address of its own, so it would show up in the stored file if the
    // saver copied it from the draft.
    carrying.companionIntake = ShareCompanionIntake(Uuid::random(), carrying.id, "https://example.com/other", "T",
                                                    std::nullopt, Date(790000000), "scope", Date(700000000), 1);
    saver().save(carrying);
    EXPECT_FALSE(SharedFileLock(directory)
                     .withLock([&] { return inbox->readEntry(inboxFile(directory, carrying.id)); })
                     .envelope.draft()
                     ->companionIntake);
    EXPECT_TRUE(store.entries("scope").empty());
}

TEST_F(InboxSaverTest, ACorruptWaitingFileNoLongerBlocksSaves)
{
    // The name is a well-formed ID and the content is valid JSON; only the type is one the inbox
    // does not accept. The next save moves the file to Rejected under the same name and goes on.
    FileSystem::writeAtomically(directory + "/00000000-0000-4000-8000-00000000000F.json", "{\"type\":\"other\"}");
    const BookmarkDraft draft = inboxDraft("https://example.com/after-corrupt");
    EXPECT_EQ(saver().save(draft), BookmarkDraftSaveOutcome::created(draft.id));
    EXPECT_EQ(test::fileNames(directory), QStringList{Uuid::text(draft.id) + ".json"});
    EXPECT_EQ(test::fileNames(directory + "/Rejected"), QStringList{"00000000-0000-4000-8000-00000000000F.json"});
}

TEST_F(InboxSaverTest, ALockFailureWritesQueuesAndSignalsNothing)
{
    allowAutomaticIntake();
    auto s = saver();
    // The lock file lives in the inbox directory, so with the directory gone the lock cannot be
    // taken and save throws. Intake was allowed above, so the empty store shows that queueing is
    // never reached.
    FileSystem::remove(directory);
    const auto error = test::thrownError<SharedCompanionStoreError>(
        [&] { s.save(inboxDraft("https://example.com/x")); }, &SharedCompanionStoreError::errorCase);
    EXPECT_EQ(error, SharedCompanionStoreError::Case::storageUnavailable);
    EXPECT_FALSE(SharedSaveSignal(defaults, clock).consumeBookmarkID());
    EXPECT_TRUE(store.entries("scope").empty());
}

}  // namespace
}  // namespace pellora

namespace pellora {
namespace {

// Every file of the inbox directory but the lock, hidden ones included, with its bytes.
QStringList inboxState(const QString& directory)
{
    QStringList state;
    // Hidden names are listed too, so a temporary file left by a broken write would change the
    // state and be noticed.
    for (const QString& name : test::fileNames(directory, true)) {
        if (name != ".lock")
            state << name + ": " + QString::fromUtf8(test::fileBytes(directory + u'/' + name));
    }
    return state;
}

TEST_F(InboxSaverTest, AFailedWriteLeavesTheInboxAsItWas)
{
    // No signal, index or store is passed, which leaves the inbox files as the only thing these
    // saves write.
    InboxBookmarkDraftSaver quiet(inbox, nullptr, nullptr, std::nullopt, clock);
    const BookmarkDraft first = inboxDraft("https://example.com/faults");
    const auto observe = [&] { return inboxState(directory); };
    EXPECT_GE(test::runWriteFaultLoop<QStringList>([&] { quiet.save(first); }, observe), 1);
    // The trailing slash makes this fold into the waiting file, so the loop now covers replacing a
    // file, where the one before covered creating it.
    EXPECT_GE(
        test::runWriteFaultLoop<QStringList>([&] { quiet.save(inboxDraft("https://example.com/faults/")); }, observe),
        1);
    const auto entry = *inbox->nextPendingEntry();
    EXPECT_EQ(entry.envelope.identifier(), first.id);
    // The entry read above is reused for each attempt. Once marked, it is still the next pending
    // entry and carries the canonical ID, so marking does not remove the file.
    EXPECT_GE(test::runWriteFaultLoop<QStringList>([&] { inbox->markImported(entry, first.id); }, observe), 1);
    EXPECT_EQ(inbox->nextPendingEntry()->importedCanonicalID, first.id);
}

}  // namespace
}  // namespace pellora
