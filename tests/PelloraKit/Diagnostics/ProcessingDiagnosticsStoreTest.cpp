/*
 * Exercises a per-bookmark history of processing attempts that is held in memory and mirrored to
 * one JSON file. The tests append attempts, then look at the result three ways: through the
 * store's queries, by parsing the file it wrote, and by opening a second store on the same
 * directory. Some tests put a prepared file in place first, which works because a store reads its
 * file on first use and not when it is constructed. Log output is captured through a process-wide
 * Qt message handler, so the capture object has to exist before the store calls whose messages are
 * checked.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsStore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/foundation/Uuid.h"
#include <QFileInfo>

#include "tests/support/TestSupport.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pellora;

namespace {

// The start time doubles as the attempt's identity in these tests, since the store orders and
// evicts by it. The end lies 1.7 seconds later so that a lost fraction shows up after a reload.
ProcessingAttempt attemptAt(const QUuid& bookmark, double startedAt)
{
    ProcessingAttempt attempt{.id = Uuid::random(), .bookmarkID = bookmark, .startedAt = Date(startedAt)};
    attempt.endedAt = Date(startedAt + 1.7);
    attempt.outcome = ProcessingAttemptOutcome::ready;
    attempt.phases.push_back({.phase = BookmarkProcessingPhase::fetching, .startedAt = Date(startedAt)});
    return attempt;
}

std::vector<double> startTimes(const std::vector<ProcessingAttempt>& attempts)
{
    std::vector<double> times;
    for (const auto& attempt : attempts)
        times.push_back(attempt.startedAt.secondsSinceReferenceDate);
    return times;
}

// Collects the lines logged under the Processing category while it lives.
class ProcessingLog {
public:
    // The handler is a plain function pointer, so the lambda cannot capture this and has to reach
    // the list through the static lines(). The list outlives the object, hence the clear: lines
    // from an earlier test would otherwise be counted. Messages of other categories are dropped
    // while the handler is installed, not passed on to the previous one.
    ProcessingLog()
    {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (QString::fromUtf8(context.category).endsWith(QLatin1String(".Processing")))
                lines() << message;
        });
    }
    // Puts the former handler back, so later tests log as before.
    ~ProcessingLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler previous_;
};

}  // namespace

TEST(ProcessingDiagnosticsStoreTest, FirstAppendWritesVersionOneSilently)
{
    test::ScratchDirectory scratch;
    ProcessingLog log;
    const QUuid bookmark = Uuid::random();
    ProcessingDiagnosticsStore store(scratch.file("Diagnostics"));
    store.append(attemptAt(bookmark, 100));
    // A missing file is the normal first start and must not be reported as unreadable.
    EXPECT_TRUE(ProcessingLog::lines().isEmpty());
    const JsonValue file = Json::parse(FileSystem::readFile(store.filePath()));
    EXPECT_EQ(file["schemaVersion"], 1);
    EXPECT_EQ(file["bookmarks"][Uuid::text(bookmark).toStdString()].size(), 1u);
    // The stored form is compact, on one line; exportData() is the indented one.
    EXPECT_FALSE(FileSystem::readFile(store.filePath()).contains('\n'));

    // Reloaded from disk, dates carry whole seconds.
    ProcessingDiagnosticsStore reloaded(scratch.file("Diagnostics"));
    const auto attempts = reloaded.attempts(bookmark);
    ASSERT_EQ(attempts.size(), 1u);
    // The end was 100 + 1.7 = 101.7. It comes back as 101, so the fraction is cut off and not
    // rounded to 102.
    EXPECT_EQ(attempts[0].endedAt, Date(101));
}

// Covers a foreign schema version, malformed JSON, a missing "bookmarks" key and an oversized
// file. The same outcome is required for the four: an empty store, one log line, and a file that
// the next append replaces.
TEST(ProcessingDiagnosticsStoreTest, UnreadableOrOtherVersionFileStartsEmpty)
{
    // The last is valid but over the cap, and is not read.
    for (const QByteArray& content : {QByteArray(R"({"schemaVersion":2,"bookmarks":{}})"), QByteArray("{nope"),
                                      QByteArray(R"({"schemaVersion":1})"),
                                      QByteArray(R"({"schemaVersion":1,"bookmarks":{}})")
                                          + QByteArray(ProcessingDiagnosticsStore::maximumFileBytes, ' ')}) {
        test::ScratchDirectory scratch;
        ProcessingLog log;
        FileSystem::createDirectories(scratch.file("Diagnostics"), FileSystem::DirectoryPermissions::OwnerOnly);
        // The store is built before the file exists. The expected log line therefore also shows
        // that loading waits for the first query.
        ProcessingDiagnosticsStore store(scratch.file("Diagnostics"));
        FileSystem::writeAtomically(store.filePath(), content);
        EXPECT_TRUE(store.recentAttempts(10).empty());
        EXPECT_EQ(ProcessingLog::lines(), QStringList{"diagnostics store unreadable; starting empty"});
        store.append(attemptAt(Uuid::random(), 5));
        const JsonValue file = Json::parse(FileSystem::readFile(store.filePath()));
        EXPECT_EQ(file["schemaVersion"], 1);
        EXPECT_EQ(file["bookmarks"].size(), 1u);
    }
}

// Attempts come back newest first whatever order they were appended in. After 10, 30, 20 the
// append of 40 makes four, and 10 falls out.
TEST(ProcessingDiagnosticsStoreTest, KeepsThreeNewestPerBookmarkWithStableTies)
{
    test::ScratchDirectory scratch;
    ProcessingDiagnosticsStore store(scratch.path());
    const QUuid bookmark = Uuid::random();
    for (double start : {10.0, 30.0, 20.0})
        store.append(attemptAt(bookmark, start));
    store.append(attemptAt(bookmark, 40));
    EXPECT_EQ(startTimes(store.attempts(bookmark)), (std::vector<double>{40, 30, 20}));
    store.append(attemptAt(bookmark, 5));  // older than all three: dropped at once
    EXPECT_EQ(startTimes(store.attempts(bookmark)), (std::vector<double>{40, 30, 20}));

    // With 40, 30, 20 stored, a second 30 sorts to index 2 and pushes out 20. Checking the id
    // there tells the two equal starts apart.
    ProcessingAttempt tie = attemptAt(bookmark, 30);
    store.append(tie);  // an equal start goes behind the stored one
    const auto attempts = store.attempts(bookmark);
    EXPECT_EQ(startTimes(attempts), (std::vector<double>{40, 30, 30}));
    EXPECT_EQ(attempts[2].id, tie.id);
}

TEST(ProcessingDiagnosticsStoreTest, TheTwoHundredAndFirstBookmarkDropsTheOldest)
{
    test::ScratchDirectory scratch;
    std::vector<QUuid> bookmarks;
    ProcessingDiagnosticsFile full;
    // Seeds the file directly with 200 bookmarks of one attempt each, starting at 1000 to 1199, so
    // the store begins exactly at its limit.
    for (int i = 0; i < 200; ++i) {
        bookmarks.push_back(Uuid::random());
        full.bookmarks[Uuid::text(bookmarks.back())] = {attemptAt(bookmarks.back(), 1000 + i)};
    }
    FileSystem::writeAtomically(scratch.file(ProcessingDiagnosticsStore::fileName), Json::encode(full));
    ProcessingDiagnosticsStore store(scratch.path());
    const QUuid newcomer = Uuid::random();
    store.append(attemptAt(newcomer, 999));  // older than every other: removed right away
    EXPECT_TRUE(store.attempts(newcomer).empty());
    EXPECT_EQ(store.recentAttempts(1000).size(), 200u);
    // Start 2000 makes 201 bookmarks again. This time the one that started at 1000 goes, and its
    // neighbour at 1001 stays.
    store.append(attemptAt(Uuid::random(), 2000));
    EXPECT_TRUE(store.attempts(bookmarks[0]).empty());
    EXPECT_FALSE(store.attempts(bookmarks[1]).empty());
}

TEST(ProcessingDiagnosticsStoreTest, RecentAttemptsAndRetention)
{
    test::ScratchDirectory scratch;
    ProcessingDiagnosticsStore store(scratch.path());
    const QUuid a = Uuid::random();
    const QUuid b = Uuid::random();
    store.append(attemptAt(a, 10));
    store.append(attemptAt(b, 30));
    store.append(attemptAt(a, 20));
    // Zero and negative limits give an empty list and are not treated as "no limit".
    EXPECT_TRUE(store.recentAttempts(0).empty());
    EXPECT_TRUE(store.recentAttempts(-3).empty());
    // The limit applies to the merged list of both bookmarks: 30 belongs to b, 20 to a.
    EXPECT_EQ(startTimes(store.recentAttempts(2)), (std::vector<double>{30, 20}));
    EXPECT_EQ(startTimes(store.recentAttempts(10)), (std::vector<double>{30, 20, 10}));

    // Deleting the file makes a write visible: the loaded store goes on from memory, so the file
    // reappears only if the store saves.
    FileSystem::remove(store.filePath());
    store.retainAttempts({a, b});  // removes nothing: writes nothing
    EXPECT_FALSE(FileSystem::exists(store.filePath()));
    // An empty keep list removes both bookmarks. That is a change, so the file is written again,
    // with an empty object.
    store.retainAttempts({});
    EXPECT_EQ(Json::parse(FileSystem::readFile(store.filePath()))["bookmarks"].dump(), "{}");
}

// Lookup compares the key with the exact spelling of Uuid::text, so a lower-case key does not
// match its own bookmark. recentAttempts() still counts the entry because it does not look up by
// key, and retention drops it even though the bookmark is in the keep list.
TEST(ProcessingDiagnosticsStoreTest, LowerCaseKeysAreNeverFoundAndRetentionRemovesThem)
{
    test::ScratchDirectory scratch;
    const QUuid bookmark = Uuid::random();
    ProcessingDiagnosticsFile file;
    file.bookmarks[Uuid::text(bookmark).toLower()] = {attemptAt(bookmark, 10)};
    FileSystem::writeAtomically(scratch.file(ProcessingDiagnosticsStore::fileName), Json::encode(file));
    ProcessingDiagnosticsStore store(scratch.path());
    EXPECT_TRUE(store.attempts(bookmark).empty());
    EXPECT_EQ(store.recentAttempts(5).size(), 1u);
    store.retainAttempts({bookmark});
    EXPECT_TRUE(store.recentAttempts(5).empty());
}

TEST(ProcessingDiagnosticsStoreTest, WriteFailureKeepsMemoryAndLogs)
{
    test::ScratchDirectory scratch;
    ProcessingLog log;
    FileSystem::writeAtomically(scratch.file("blocker"), "x");  // a file where the directory should be
    ProcessingDiagnosticsStore store(scratch.file("blocker"));
    const QUuid bookmark = Uuid::random();
    store.append(attemptAt(bookmark, 10));
    EXPECT_EQ(store.attempts(bookmark).size(), 1u);
    // Exactly one line: loading from the blocked path stays silent and the failed write reports
    // once. ASSERT stops the test here, before lines()[0] could index an empty list.
    ASSERT_EQ(ProcessingLog::lines().size(), 1);
    EXPECT_TRUE(ProcessingLog::lines()[0].startsWith("diagnostics store write failed: "));
}

TEST(ProcessingDiagnosticsStoreTest, ExportIsPrettyAndSorted)
{
    test::ScratchDirectory scratch;
    ProcessingDiagnosticsStore store(scratch.path());
    store.append(attemptAt(Uuid::random(), 10));
    const QByteArray exported = store.exportData();
    EXPECT_TRUE(exported.contains('\n'));
    // Keys are in alphabetical order, which puts "bookmarks" ahead of "schemaVersion".
    EXPECT_LT(exported.indexOf("\"bookmarks\""), exported.indexOf("\"schemaVersion\""));
    // Date counts seconds from the start of 2001 in UTC, so Date(10) prints as ten seconds past
    // midnight.
    EXPECT_TRUE(
        QRegularExpression(R"("startedAt" : "2001-01-01T00:00:10Z")").match(QString::fromUtf8(exported)).hasMatch());
}

TEST(ProcessingDiagnosticsStoreTest, DefaultDirectoryIsPrivateAndFallbackAvoidsSharedTmp)
{
    test::ScratchDirectory scratch;
    // The bases point into the scratch directory, which keeps the test away from the user's real
    // data.
    StandardPaths::Bases bases{.dataHome = scratch.file("data"),
                               .configHome = scratch.file("config"),
                               .cacheHome = scratch.file("cache"),
                               .stateHome = scratch.file("state"),
                               .runtimeDirectory = QString(),
                               .temporaryDirectory = scratch.file("tmp")};
    FileSystem::createDirectories(bases.temporaryDirectory, FileSystem::DirectoryPermissions::OwnerOnly);
    const StandardPaths paths(bases);
    EXPECT_EQ(ProcessingDiagnosticsStore::defaultDirectory(paths), paths.applicationSupport() + "/Diagnostics");

    FileSystem::writeAtomically(scratch.file("blocked"), "x");
    // A regular file now stands where the data home should be, so no directory can be created
    // beneath it.
    bases.dataHome = scratch.file("blocked");  // Application Support cannot be made
    const StandardPaths blocked(bases);
    EXPECT_THROW(ProcessingDiagnosticsStore::defaultDirectory(blocked), Error);
    const QString fallback = ProcessingDiagnosticsStore::defaultDirectoryOrFallback(blocked);
    EXPECT_TRUE(fallback.endsWith("/Diagnostics"));
    // The fallback must not be the predictable name directly under the temporary directory, which
    // other users could share.
    EXPECT_NE(fallback, bases.temporaryDirectory + "/Diagnostics");
    struct stat info {};
    // Looks at the parent of "Diagnostics". The mask 0777 strips the file type bits, leaving
    // permissions that must grant the owner everything and others nothing.
    ASSERT_EQ(::stat(QFileInfo(fallback).absolutePath().toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
