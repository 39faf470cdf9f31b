// The share tool in another process (the inbox test peer) against the app's inbox, importer,
// signal and index.
#include "PelloraKit/Inbox/SharedBookmarkInboxImporter.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"
#include "PelloraShareCore/Inbox/SharedSaveSignal.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/TypedDefaults.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QSet>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <signal.h>

namespace pellora {
namespace {

// The inbox directory lies in the scratch directory, and its path is passed to the peer as an
// argument, so both processes work on the same files. The peer reports progress on its standard
// output, which the helpers below read.
struct InboxTwoProcessTest : ::testing::Test {
    test::ScratchDirectory scratch;
    test::LibraryFixture library;
    QString directory = scratch.file("IncomingBookmarks");
    std::shared_ptr<SharedBookmarkInbox> inbox = std::make_shared<SharedBookmarkInbox>(directory, library.clock);

    // A failed ASSERT in here returns only from the helper, and the test goes on, so callers still
    // check the peer's output or exit code themselves.
    void start(QProcess& peer, const QStringList& args)
    {
        peer.start(QStringLiteral(PELLORA_INBOX_TEST_PEER), args);
        ASSERT_TRUE(peer.waitForStarted(10000));
    }
    // Waits for the peer's next output line.
    QString line(QProcess& peer)
    {
        // A single read may bring several lines or half of one, so buffered output is checked
        // before waiting again. If nothing arrives within ten seconds, or the peer has ended, the
        // result is empty and the caller's comparison fails.
        while (!peer.canReadLine()) {
            if (!peer.waitForReadyRead(10000))
                return {};
        }
        return QString::fromUtf8(peer.readLine()).trimmed();
    }
    // For commands that finish by themselves; returns their output lines without empty ones. It
    // uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value.
    QStringList run(const QStringList& args)
    {
        QProcess peer;
        start(peer, args);
        EXPECT_TRUE(peer.waitForFinished(60000));
        EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        return QString::fromUtf8(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
};

TEST_F(InboxTwoProcessTest, TheNextEntryWaitsForTheLockHeldInTheOtherProcess)
{
    const QUuid id = Uuid::random();
    QProcess peer;
    start(peer, {"hold-lock", directory, "300", Uuid::text(id), "https://example.com/held"});
    // The peer prints this once it holds the lock. Asking for an entry any earlier could reach the
    // inbox before the lock is taken, and the test would prove nothing.
    ASSERT_EQ(line(peer), "locked");
    // Without the wait this would find no file, or the one written halfway.
    const auto entry = inbox->nextPendingEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->envelope.identifier(), id);
    EXPECT_EQ(entry->envelope.draft()->title, "held");
    ASSERT_TRUE(peer.waitForFinished(10000));
    EXPECT_EQ(peer.exitCode(), 0);
}

TEST_F(InboxTwoProcessTest, SharesOfOnePageWhileTheAppImportsEndAsOneBookmark)
{
    auto repository = std::make_shared<SqliteBookmarkRepository>(library.context, library.clock);
    const SharedBookmarkInboxImporter importer(inbox, repository, std::nullopt, library.clock);
    QProcess peer;
    start(peer, {"share", directory, "https://example.com/page", "50"});
    int imported = 0;
    while (peer.state() != QProcess::NotRunning) {
        imported += importer.importPending();
        // Gives the peer up to five milliseconds and, since no event loop runs here, also lets
        // QProcess notice that it has ended. Without this call the state would never change and
        // the loop would not stop.
        peer.waitForFinished(5);
    }
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size(), 50);
    // The peer may have shared again after the last pass inside the loop, so one more pass runs
    // once it has certainly stopped.
    imported += importer.importPending();

    // How many entries a pass finds depends on timing, so only a lower bound is fixed. What must
    // hold for each run is an empty directory and one bookmark for the 50 shares.
    EXPECT_GE(imported, 1);
    EXPECT_TRUE(test::fileNames(directory).isEmpty());
    const auto bookmarks = repository->fetchBookmarks();
    ASSERT_EQ(bookmarks.size(), 1);
    EXPECT_EQ(BookmarkURLIdentity::normalize(bookmarks[0]->urlString()), "https://example.com/page");
}

TEST_F(InboxTwoProcessTest, AWriterKilledMidWriteLeavesOnlyFilesThatDecode)
{
    for (int round = 0; round < 3; ++round) {
        QProcess peer;
        start(peer, {"write-forever", directory});
        ASSERT_EQ(line(peer), "writing");
        // Files from earlier rounds stay in place, so the rounds wait for 5, 10 and 15 files. Each
        // kill then hits a writer that is in full swing, and SIGKILL leaves it no chance to tidy
        // up.
        ASSERT_TRUE(test::spinUntil([&] { return test::fileNames(directory).size() >= 5 * (round + 1); }));
        ::kill(static_cast<pid_t>(peer.processId()), SIGKILL);
        ASSERT_TRUE(peer.waitForFinished(10000));
    }
    // Listing and reading are each wrapped in the directory's lock here, whereas nextPendingEntry
    // above is called without one and waits for the lock itself.
    const QStringList files = SharedFileLock(directory).withLock([&] { return inbox->pendingFileURLs(); });
    ASSERT_GE(files.size(), 15);
    for (const QString& file : files) {
        const auto entry = SharedFileLock(directory).withLock([&] { return inbox->readEntry(file); });
        EXPECT_EQ(entry.envelope.draft()->title, "endless");
    }
    EXPECT_FALSE(FileSystem::exists(directory + "/Rejected"));
}

TEST_F(InboxTwoProcessTest, TheSignalRecordedElsewhereIsTakenOnceAndNoneIsLostToARace)
{
    const QString suite = scratch.file("group.json");
    const SharedSaveSignal signal(std::make_shared<TypedDefaults>(suite), library.clock);
    const QUuid x = Uuid::random();
    run({"record", suite, Uuid::text(x)});
    EXPECT_EQ(signal.consumeBookmarkID(), x);
    // Consuming removes the id from the shared file, so the second attempt finds nothing.
    EXPECT_FALSE(signal.consumeBookmarkID());

    for (int trial = 0; trial < 2; ++trial) {
        QProcess peer;
        start(peer, {"record-loop", suite, "200"});
        QList<QUuid> taken;
        while (peer.state() != QProcess::NotRunning) {
            // The peer keeps recording while this side consumes, so an id may be replaced before
            // it is seen. The checks below therefore do not ask for all 200, only that each id
            // taken was recorded, that none is taken twice, and that the last one arrives.
            if (const auto id = signal.consumeBookmarkID())
                taken.append(*id);
            peer.waitForFinished(0);
        }
        ASSERT_EQ(peer.exitCode(), 0);
        // The peer can record its last id after the loop's final look and before it exits. This
        // extra look picks that one up.
        if (const auto id = signal.consumeBookmarkID())
            taken.append(*id);
        const QStringList recorded = QString::fromUtf8(peer.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(recorded.size(), 200);
        ASSERT_FALSE(taken.isEmpty());
        EXPECT_EQ(Uuid::text(taken.last()), recorded.last());  // the last share is never wiped unseen
        EXPECT_EQ(QSet<QUuid>(taken.begin(), taken.end()).size(), taken.size());
        for (const QUuid& id : taken)
            EXPECT_TRUE(recorded.contains(Uuid::text(id)));
    }
}

TEST_F(InboxTwoProcessTest, AnIndexMadeInTheOtherProcessAfterARebuildFindsAVariant)
{
    QThreadPool writer;
    writer.setMaxThreadCount(1);
    const QUuid a = Uuid::random();
    // The index is given a pointer to the pool and is declared after it, so it is destroyed first
    // and the pool outlives it.
    KnownBookmarkURLIndex index(scratch.file("group"), KnownBookmarkURLIndex::Directory::create, &writer);
    EXPECT_EQ(run({"lookup", scratch.file("group"), "https://example.com/known"}), QStringList{"none"});
    index.rebuild({{a, "https://example.com/known?utm_campaign=x#top", Date(1)}});
    // The rebuild does its writing on the pool, so the other process may look only after the pool
    // is idle. The lookup then succeeds although the stored address has a campaign parameter and a
    // fragment, and the one asked for has capitals and a trailing slash.
    writer.waitForDone();
    EXPECT_EQ(run({"lookup", scratch.file("group"), "HTTPS://EXAMPLE.COM/known/"}), QStringList{Uuid::text(a)});
}

}  // namespace
}  // namespace pellora
