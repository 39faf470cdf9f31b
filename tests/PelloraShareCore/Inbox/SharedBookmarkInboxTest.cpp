/*
 * Checks a folder that serves as a queue of bookmarks waiting to be imported, one JSON file for
 * each id. A writer enqueues an envelope; an importer reads the oldest entry, marks it with the id
 * it was imported as, and acknowledges it, which removes the file. Mark and acknowledge act only
 * while the file still holds the bytes the entry was read with, so after a mark the entry it
 * returned must be used. Files that do not decode are moved to a Rejected folder and the queue
 * goes on, while failures to read, remove or lock reach the caller.
 */
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"

#include "PelloraShareCore/AppGroup/SharedCompanionStoreError.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {
namespace {

using Case = SharedBookmarkInboxError::Case;
using test::fileBytes;
using test::fileJson;
using test::inboxDraft;
using test::inboxFile;

struct InboxTest : ::testing::Test, test::InboxFixture {

    // Puts bytes into the folder without going through enqueue, so a test can play another writer
    // or plant a file that enqueue would not produce.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString path = directory + u'/' + name;
        FileSystem::writeAtomically(path, bytes);
        return path;
    }
    // Gives the case of the error thrown by the body, so a test can tell one inbox failure from
    // another.
    std::optional<Case> inboxError(const std::function<void()>& body) const
    {
        return test::thrownError<SharedBookmarkInboxError>(body, &SharedBookmarkInboxError::errorCase);
    }
};

TEST_F(InboxTest, EmptyInboxHasNothingPending)
{
    EXPECT_FALSE(inbox->nextPendingEntry());
    EXPECT_TRUE(inbox->pendingDrafts().empty());
    EXPECT_TRUE(inbox->pendingReminderArticles().empty());
    EXPECT_EQ(test::permissionsOf(directory), 0700);
}

// A writer killed mid-write leaves a temporary of a file that is never written again (entries are
// named by fresh ids): the next inbox to open the folder removes it once it is stale, and leaves
// a live writer's, a fresh one and look-alikes alone.
TEST_F(InboxTest, OpeningTheFolderSweepsTheTemporariesOfKilledWriters)
{
    using namespace Qt::Literals::StringLiterals;
    // Returns the descriptor still open, and the caller must close it. The live file depends on
    // this, because its lock lasts only while the descriptor is open.
    const auto plant = [&](const QString& name, bool old) {
        const QString path = directory + u'/' + name;
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        if (old) {
            // The first time, of last access, is left as it is; the second sets the modification
            // to one second after the epoch, so the file counts as stale.
            const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
            EXPECT_EQ(::futimens(fd, times), 0);
        }
        return fd;
    };
    const QString entry = u"."_s + Uuid::text(Uuid::random()) + u".json"_s;
    const QString orphan = entry + u".tmp-00000000000000aa"_s;
    const QString otherOrphan = u"."_s + Uuid::text(Uuid::random()) + u".json.tmp-0123456789abcdef"_s;
    const QString fresh = u"."_s + Uuid::text(Uuid::random()) + u".json.tmp-00000000000000bb"_s;
    const QString live = u"."_s + Uuid::text(Uuid::random()) + u".json.tmp-00000000000000cc"_s;
    // It is as old as the orphans, so only its suffix, which is not sixteen hex digits, can save
    // it.
    const QString lookAlike = entry + u".tmp-x"_s;
    for (const QString& name : {orphan, otherOrphan, lookAlike})
        ::close(plant(name, true));
    ::close(plant(fresh, false));
    const int liveFd = plant(live, true);
    // A flock lock belongs to the open file, not to the process, so another open of the same file
    // meets it even within this test. Age alone would have this file removed.
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);

    // Construction alone does the sweep; no entry has to be read or written.
    const SharedBookmarkInbox reopened(directory, clock);
    // The names start with a dot, so the listing needs the Hidden flag. Both lists are sorted
    // because the ids are random.
    QStringList left = QDir(directory).entryList({u".*.tmp-*"_s}, QDir::Files | QDir::Hidden);
    QStringList kept{fresh, live, lookAlike};
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
    ::close(liveFd);
}

TEST_F(InboxTest, DefaultDirectoryNeedsTheAppGroupContainer)
{
    SharedBookmarkInbox::Environment none;
    none.containerDirectory = [] { return std::optional<QString>(); };
    // Without a directory of its own the inbox asks the environment for the container, and having
    // none is an error, not an empty inbox.
    EXPECT_EQ(inboxError([&] { SharedBookmarkInbox(std::nullopt, clock, none); }), Case::appGroupUnavailable);

    SharedBookmarkInbox::Environment container;
    container.containerDirectory = [this] { return std::optional<QString>(scratch.file("group")); };
    const SharedBookmarkInbox grouped(std::nullopt, clock, container);
    EXPECT_EQ(grouped.directoryURL(), scratch.file("group/IncomingBookmarks"));
    EXPECT_TRUE(FileSystem::isDirectory(grouped.directoryURL()));
}

TEST_F(InboxTest, OnlyVisibleJsonFilesArePendingOldestFirstByNanosecondsThenName)
{
    const BookmarkDraft a
        = inboxDraft("https://example.com/a", "A", *Uuid::parse(u"AAAAAAAA-0000-4000-8000-000000000000"));
    const BookmarkDraft b
        = inboxDraft("https://example.com/b", "B", *Uuid::parse(u"BBBBBBBB-0000-4000-8000-000000000000"));
    const BookmarkDraft c
        = inboxDraft("https://example.com/c", "C", *Uuid::parse(u"CCCCCCCC-0000-4000-8000-000000000000"));
    for (const BookmarkDraft& draft : {a, b, c})
        inbox->enqueue(draft);
    // The planted files hold a valid envelope, so only their names can keep them out: one is
    // hidden, one has an upper-case extension and one has no dot.
    const QByteArray envelope = fileBytes(inboxFile(directory, a.id));
    write(".x.json", envelope);
    write("A.JSON", envelope);
    write("json", envelope);
    // A directory is passed over even when its name ends in .json.
    FileSystem::createDirectories(directory + "/D.json", FileSystem::DirectoryPermissions::OwnerOnly);

    // Names sort a < b < c; times put b 100 µs before a, and c at the same time as a.
    test::setModificationTime(inboxFile(directory, b.id), 1700000000, 100000);
    // Compared by whole seconds or milliseconds all three times would be equal and the names would
    // give a, b, c. The nanoseconds put b first, and only the tie between a and c falls to the
    // name.
    test::setModificationTime(inboxFile(directory, a.id), 1700000000, 200000);
    test::setModificationTime(inboxFile(directory, c.id), 1700000000, 200000);

    // This listing runs with the folder's lock held by its caller. The other reading calls take
    // the lock themselves and must not be wrapped like this.
    const QStringList pending = SharedFileLock(directory).withLock([&] { return inbox->pendingFileURLs(); });
    EXPECT_EQ(pending,
              (QStringList{inboxFile(directory, b.id), inboxFile(directory, a.id), inboxFile(directory, c.id)}));
    EXPECT_EQ(inbox->nextPendingEntry()->envelope, InboxEnvelope::save(b));
    std::vector<QString> titles;
    for (const BookmarkDraft& draft : inbox->pendingDrafts())
        titles.push_back(draft.title);
    EXPECT_EQ(titles, (std::vector<QString>{"B", "A", "C"}));
}

TEST_F(InboxTest, BareDraftReadsAsSaveAndEnqueueWritesTheEnvelopeForm)
{
    const BookmarkDraft draft = inboxDraft("https://example.com/bare");
    // The file holds the draft's own JSON, with no type around it and no generation.
    const QString path = write(Uuid::text(draft.id) + ".json", Json::write(draft.toJson(), {.sortedKeys = true}));
    const auto entry = inbox->nextPendingEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->envelope, InboxEnvelope::save(draft));
    // The entry keeps the bytes as they were found, not a re-encoded form, because later marks and
    // removals are compared against them.
    EXPECT_EQ(entry->fileData, fileBytes(path));
    EXPECT_FALSE(entry->importedCanonicalID);

    inbox->enqueue(entry->envelope);
    // The file is named after the draft's id, so enqueueing wrote over the bare file instead of
    // adding a second one.
    const JsonValue written = fileJson(path);
    EXPECT_EQ(written["type"], "save");
    EXPECT_EQ(Json::write(written["draft"], {.sortedKeys = true}), Json::write(draft.toJson(), {.sortedKeys = true}));
    ASSERT_TRUE(written["_inboxGeneration"].is_string());
    EXPECT_TRUE(Uuid::parse(QString::fromStdString(written["_inboxGeneration"].get<std::string>())));
    // Compact, sorted at every level.
    EXPECT_EQ(fileBytes(path), Json::write(written, {.sortedKeys = true}));

    // Enqueueing an equal envelope again still gives a new generation and so different bytes. An
    // importer holding the earlier entry therefore cannot remove the newer file by acknowledging
    // it.
    const QByteArray first = fileBytes(path);
    inbox->enqueue(entry->envelope);
    EXPECT_NE(fileJson(path)["_inboxGeneration"], Json::parse(first)["_inboxGeneration"]);
    EXPECT_EQ(test::fileNames(directory), QStringList{Uuid::text(draft.id) + ".json"});
}

TEST_F(InboxTest, MarkAndAcknowledgeCompareTheBytesRead)
{
    const BookmarkDraft draft = inboxDraft("https://example.com/cas");
    inbox->enqueue(draft);
    // The entry is a snapshot of path and bytes; later calls with it are checked against the file
    // as it is then.
    const auto e1 = *inbox->nextPendingEntry();
    const QUuid x = Uuid::random();
    // Marking rewrites the file, so e2 carries the new bytes and e1 is out of date from here on.
    const auto e2 = inbox->markImported(e1, x);
    EXPECT_EQ(e2.importedCanonicalID, x);
    EXPECT_EQ(e2.envelope, e1.envelope);
    // A mark keeps the generation; only an enqueue makes a new one.
    EXPECT_EQ(fileJson(e1.fileURL)["_inboxGeneration"], Json::parse(e1.fileData)["_inboxGeneration"]);

    // The entry from before the mark matches no longer: neither a mark nor a removal through it.
    EXPECT_EQ(inbox->markImported(e1, Uuid::random()), e1);
    EXPECT_FALSE(inbox->acknowledge(e1));
    EXPECT_TRUE(QFile::exists(e1.fileURL));
    // The refused mark left x in place. It threw nothing and gave e1 back, so a caller can tell by
    // the absent imported id that no mark was made.
    EXPECT_EQ(inbox->nextPendingEntry()->importedCanonicalID, x);

    // Marking again replaces the mark.
    const QUuid y = Uuid::random();
    const auto e3 = inbox->markImported(e2, y);
    EXPECT_EQ(e3.importedCanonicalID, y);
    // The second mark put e2 out of date just as the first did e1, so only e3 can remove the file.
    EXPECT_FALSE(inbox->acknowledge(e2));
    EXPECT_TRUE(inbox->acknowledge(e3));
    EXPECT_FALSE(QFile::exists(e1.fileURL));

    // A file removed by someone else in between: false, no failure; a mark writes nothing.
    inbox->enqueue(draft);
    const auto again = *inbox->nextPendingEntry();
    FileSystem::remove(again.fileURL);
    EXPECT_EQ(inbox->markImported(again, x), again);
    EXPECT_FALSE(QFile::exists(again.fileURL));
    EXPECT_FALSE(inbox->acknowledge(again));
}

TEST_F(InboxTest, MarkKeepsUnknownKeysAndExactNumbers)
{
    BookmarkDraft draft = inboxDraft("https://example.com/exact");
    draft.companionIntake
        = ShareCompanionIntake(Uuid::random(), draft.id, draft.urlString, draft.title, std::nullopt,
                               Date(795139200.123456), "scope", Date(795000000), std::numeric_limits<qint64>::max());
    JsonValue object = Json::parse(SharedBookmarkInbox::encodedFile(InboxEnvelope::save(draft), Uuid::random()));
    // The big number is 2^64 - 1, which does not fit a signed 64-bit integer and would come back
    // as 18446744073709551616 from a double. The key is one the inbox does not know, so it
    // survives only if the mark edits the file's JSON and does not rebuild it from the envelope.
    object["zUnknown"] = JsonValue::parse(R"({"big":18446744073709551615,"when":731290020.5})");
    write(Uuid::text(draft.id) + ".json", Json::write(object, {.sortedKeys = true}));

    const auto entry = *inbox->nextPendingEntry();
    const auto marked = inbox->markImported(entry, Uuid::random());
    const QByteArray bytes = fileBytes(entry.fileURL);
    // This is 2^63 - 1, which a double would round to 9223372036854775808.
    EXPECT_TRUE(bytes.contains("\"controlRevision\":9223372036854775807"));
    EXPECT_TRUE(bytes.contains("\"createdAt\":795139200.123456"));
    EXPECT_TRUE(bytes.contains(R"("zUnknown":{"big":18446744073709551615,"when":731290020.5})"));
    EXPECT_EQ(marked.draft(clock).companionIntake, draft.companionIntake);
    // Only the mark was added.
    JsonValue withoutMark = Json::parse(bytes);
    withoutMark.erase("_importedCanonicalID");
    // Byte equality holds because both the original and the marked file are compact with sorted
    // keys.
    EXPECT_EQ(Json::write(withoutMark, {.sortedKeys = true}), entry.fileData);
}

TEST_F(InboxTest, ReturnToUnreadDraftTakesTheBookmarkID)
{
    const QUuid bookmark = Uuid::random();
    inbox->enqueue(InboxEnvelope::returnToUnread(bookmark, "https://example.com/known", std::nullopt));
    // With no draft in the envelope one is made at reading: the id and URL come from the envelope,
    // the creation time from the clock passed in, and the time zone from the system.
    const BookmarkDraft made = inbox->nextPendingEntry()->draft(clock);
    EXPECT_EQ(made.id, bookmark);
    EXPECT_EQ(made.urlString, "https://example.com/known");
    EXPECT_EQ(made.title, "");
    EXPECT_EQ(made.createdAt, clock.now());
    EXPECT_EQ(made.createdTimeZoneIdentifier, TimeZone::system().identifier());
    EXPECT_FALSE(made.sourceText || made.capture || made.companionIntake);
    EXPECT_EQ(made.inputContext, SharedInputContext());

    const BookmarkDraft carried = inboxDraft("https://example.com/carried", "Carried");
    // It has the same bookmark id as the envelope before it, so it takes that one's place and is
    // next without an acknowledgement in between.
    inbox->enqueue(InboxEnvelope::returnToUnread(bookmark, "https://example.com/known", carried));
    const BookmarkDraft withDraft = inbox->nextPendingEntry()->draft(clock);
    // A carried draft keeps its own URL and title, even against the envelope's URL, but its id
    // gives way to the bookmark's.
    EXPECT_EQ(withDraft.id, bookmark);
    EXPECT_EQ(withDraft.urlString, carried.urlString);
    EXPECT_EQ(withDraft.title, "Carried");
}

TEST_F(InboxTest, ReminderArticlesCarryTheDraftAndTheFileTime)
{
    BookmarkDraft draft = inboxDraft("https://example.com/reminder", "Reminder");
    draft.capture
        = SharedPageCapture({}, {}, {}, {}, {}, QStringLiteral("https://example.com/cover.png"), {}, {}, {}, {});
    inbox->enqueue(draft);
    inbox->enqueue(InboxEnvelope::returnToUnread(Uuid::random(), "https://example.com/bare", std::nullopt));
    // The time lies in the past, so this file sorts before the one just written and fills
    // articles[0]. The half second checks that the fraction survives.
    test::setModificationTime(inboxFile(directory, draft.id), 1700000000, 500000000);

    const auto articles = inbox->pendingReminderArticles();
    ASSERT_EQ(articles.size(), 2u);
    // The date is the file's modification time, not the creation time in the draft.
    EXPECT_EQ(articles[0],
              (UnreadReminderArticle{"https://example.com/reminder", "Reminder", "https://example.com/cover.png",
                                     Date::fromUnixTime(1700000000.5)}));
    EXPECT_EQ(articles[1].urlString, "https://example.com/bare");
    EXPECT_EQ(articles[1].title, "");
    EXPECT_FALSE(articles[1].imageURL);
}

TEST_F(InboxTest, AFileThatIsNoEnvelopeIsMovedAsideAndTheNextOneServed)
{
    const BookmarkDraft good = inboxDraft("https://example.com/good");
    inbox->enqueue(good);
    // Starting from a valid file and changing only the type shows that an unknown type is enough
    // for refusal.
    JsonValue other = Json::parse(fileBytes(inboxFile(directory, good.id)));
    other["type"] = "other";
    const QString bad = write("00000000-0000-4000-8000-000000000001.json", Json::write(other, {.sortedKeys = true}));
    // Being older than the good file, the bad one is met first, so the call below has to get past
    // it.
    test::setModificationTime(bad, 1600000000, 0);

    // Reading a single entry reports the failure and leaves the file where it is; taking the next
    // pending entry is what moves it.
    EXPECT_EQ(inboxError([&] { inbox->readEntry(bad); }), Case::decodingFailed);
    EXPECT_TRUE(QFile::exists(bad));

    const auto next = inbox->nextPendingEntry();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->envelope, InboxEnvelope::save(good));
    const QString rejected = directory + "/Rejected";
    // The file keeps its name and its bytes in the Rejected folder, so it can still be looked
    // into.
    EXPECT_EQ(test::fileNames(rejected), QStringList{"00000000-0000-4000-8000-000000000001.json"});
    EXPECT_EQ(fileBytes(rejected + "/00000000-0000-4000-8000-000000000001.json"),
              Json::write(other, {.sortedKeys = true}));
    EXPECT_EQ(test::permissionsOf(rejected), 0700);

    // A second bad file of the same name does not replace the first one there; listings go on.
    write("00000000-0000-4000-8000-000000000001.json", "{not json");
    // One byte over the cap is enough to have a file moved aside.
    write("oversized.json", QByteArray(SharedBookmarkInbox::maximumFileSize + 1, ' '));
    EXPECT_EQ(inbox->pendingReminderArticles().size(), 1u);
    // The three are the first bad file, the second of the same name, which had to get another
    // name, and the oversized one. A single listing moved the last two.
    EXPECT_EQ(test::fileNames(rejected).size(), 3);
    EXPECT_EQ(fileBytes(rejected + "/00000000-0000-4000-8000-000000000001.json"),
              Json::write(other, {.sortedKeys = true}));
    EXPECT_EQ(inbox->pendingDrafts().size(), 1u);
}

TEST_F(InboxTest, EveryWrittenFileReadsBackWithItsImportMark)
{
    BookmarkDraft draft = inboxDraft("https://example.com/cap", "");
    inbox->enqueue(draft);
    const auto plain = *inbox->nextPendingEntry();
    const auto plainMarked = inbox->markImported(plain, Uuid::random());
    // The mark's cost is measured, not assumed. Ids have text of fixed length, so each mark adds
    // the same. Were the cap 1000, the mark 60 and the file with an empty title 300 bytes, the
    // title could have 640 one-byte characters: 940 unmarked and 1000 marked.
    const qsizetype markBytes = plainMarked.fileData.size() - plain.fileData.size();
    ASSERT_TRUE(inbox->acknowledge(plainMarked));

    // The longest title that fits: marked, its file is exactly the cap.
    draft.title = QString(SharedBookmarkInbox::maximumFileSize - markBytes - plain.fileData.size(), u'a');
    inbox->enqueue(draft);
    const auto largest = *inbox->nextPendingEntry();
    const auto marked = inbox->markImported(largest, Uuid::random());
    EXPECT_TRUE(marked.importedCanonicalID);
    // An enqueued file may thus be no longer than the cap less the mark, which leaves room for
    // marking it later.
    EXPECT_EQ(marked.fileData.size(), SharedBookmarkInbox::maximumFileSize);
    ASSERT_TRUE(inbox->acknowledge(marked));

    // One character more is refused before anything is written.
    draft.title += u'a';
    // Unmarked, this file would still be under the cap by the mark's size less one byte. It is
    // refused because its mark would no longer fit.
    EXPECT_EQ(inboxError([&] { inbox->enqueue(draft); }), Case::encodingFailed);
    EXPECT_TRUE(test::fileNames(directory).isEmpty());

    // Such a file from another writer still reads; the mark, which would take it over the cap, is
    // left out and the import goes on.
    QByteArray foreign = largest.fileData;
    foreign.replace("\"title\":\"", "\"title\":\"a");
    // The replacement acts on each match, so the size check makes sure that only one title was
    // changed.
    ASSERT_EQ(foreign.size(), largest.fileData.size() + 1);
    write(Uuid::text(draft.id) + ".json", foreign);
    const auto near = *inbox->nextPendingEntry();
    // The entry comes back unchanged, as it does when the bytes no longer match. As the file was
    // not touched either, the same entry can still be acknowledged below.
    EXPECT_EQ(inbox->markImported(near, Uuid::random()), near);
    EXPECT_EQ(fileBytes(near.fileURL), foreign);
    EXPECT_TRUE(inbox->acknowledge(near));
}

TEST_F(InboxTest, FailuresOfTheLockAndTheFilesPassOn)
{
    const BookmarkDraft draft = inboxDraft("https://example.com/unreadable");
    inbox->enqueue(draft);
    const auto entry = *inbox->nextPendingEntry();

    // An unreadable pending file is not moved: its read failure is the operation's.
    ::chmod(QFile::encodeName(entry.fileURL).constData(), 0);
    // Root reads files whatever their permission bits, so the failure can be expected only for
    // other users.
    if (::geteuid() != 0) {
        EXPECT_TRUE(test::thrownError<FileSystemError>([&] { inbox->nextPendingEntry(); }));
        // A read failure may pass, unlike bad content, so the entry stays in the queue.
        EXPECT_TRUE(QFile::exists(entry.fileURL));
    }
    ::chmod(QFile::encodeName(entry.fileURL).constData(), 0600);

    // A failing remover keeps the file.
    SharedBookmarkInbox::Environment failing;
    // The remover in the environment stands in for the deletion, which makes the failure certain
    // under any user.
    failing.acknowledgementRemover = [](const QString& path) { throw FileSystemError("unlink", path, EACCES); };
    const SharedBookmarkInbox stubborn(directory, clock, failing);
    // The entry was read through another inbox object. That does not matter, since an entry is
    // checked against the file's bytes.
    EXPECT_TRUE(test::thrownError<FileSystemError>([&] { stubborn.acknowledge(entry); }));
    EXPECT_TRUE(QFile::exists(entry.fileURL));

    // The lock held by this thread already: storageUnavailable, nothing read.
    const auto nested = test::thrownError<SharedCompanionStoreError>(
        [&] { SharedFileLock(directory).withLock([&] { inbox->nextPendingEntry(); }); },
        &SharedCompanionStoreError::errorCase);
    // Taking the lock twice on one thread is refused at once instead of waiting for itself. Code
    // that already holds the folder's lock therefore cannot ask for the next entry.
    EXPECT_EQ(nested, SharedCompanionStoreError::Case::storageUnavailable);
}

}  // namespace
}  // namespace pellora
