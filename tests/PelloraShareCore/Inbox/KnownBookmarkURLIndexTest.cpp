/*
 * Checks an index that finds a bookmark's id by its URL, reduced to a common key. A rebuild
 * replaces the whole map in memory, where lookups see it at once, and leaves the JSON file to a
 * task on a thread pool. Tests that look at the file therefore wait for the pool first. A new
 * index on the same directory has only that file to answer from, so the tests use one to check
 * what was saved, and plant damaged or odd files to check that they read as an empty index.
 */
#include "PelloraShareCore/Inbox/KnownBookmarkURLIndex.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/InboxTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"

#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {
namespace {

using Directory = KnownBookmarkURLIndex::Directory;

// The text of idA sorts before that of idB, which the check on entry order needs.
const QUuid idA = *Uuid::parse(u"0A000000-0000-4000-8000-000000000000");
const QUuid idB = *Uuid::parse(u"0B000000-0000-4000-8000-000000000000");

struct IndexTest : ::testing::Test {
    test::ScratchDirectory scratch;
    QString directory = scratch.file("group");
    QThreadPool writer;

    // One thread keeps two queued writes from running side by side.
    IndexTest() { writer.setMaxThreadCount(1); }
    // The wait comes before the members are destroyed, so no queued task is still using the
    // directory when scratch goes.
    ~IndexTest() override { writer.waitForDone(); }

    // Each call builds a new index, so a test that changed the file by hand sees what a fresh
    // reader makes of it.
    KnownBookmarkURLIndex make() { return KnownBookmarkURLIndex(directory, Directory::create, &writer); }
    QString file() const { return directory + "/KnownBookmarkURLs.json"; }
    // Creates the directory itself, because a test may plant a file before any index has made the
    // folder.
    void writeFile(const QByteArray& bytes) const
    {
        FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
        FileSystem::writeAtomically(file(), bytes);
    }
};

TEST_F(IndexTest, ARebuildWritesTheExactFileAndANewIndexFindsVariants)
{
    auto index = make();
    EXPECT_FALSE(index.bookmarkID("https://example.com/Path?a=1&b=2"));
    // Scheme and host case, the slash at the end of the path, the query order, utm_source and the
    // fragment all drop out of the key, while the capital P of the path stays.
    index.rebuild({{idA, "HTTPS://Example.COM/Path/?b=2&utm_source=x&a=1#f", Date(10)}});
    EXPECT_EQ(index.bookmarkID("https://example.com/Path?a=1&b=2"), idA);  // before the file is written
    writer.waitForDone();
    // The file holds the reduced key and neither the URL as given nor the date. Member names are
    // sorted and slashes escaped, so the bytes can be compared whole.
    EXPECT_EQ(test::fileBytes(file()),
              QByteArray(R"({"entries":[{"bookmarkID":"0A000000-0000-4000-8000-000000000000",)"
                         R"("keys":["https:\/\/example.com\/Path?a=1&b=2"]}],"version":1})"));
    EXPECT_EQ(test::permissionsOf(directory), 0700);

    // This index is never rebuilt, so its answer must come from the file.
    const KnownBookmarkURLIndex reader(directory, Directory::existing, &writer);
    EXPECT_EQ(reader.bookmarkID("https://EXAMPLE.com/Path/?utm_medium=y&b=2&a=1"), idA);
    EXPECT_FALSE(reader.bookmarkID("https://example.com/Path?a=2&b=2"));
}

TEST_F(IndexTest, KeysSortByScalarAndEntriesById)
{
    auto index = make();
    // U+1F600 is a surrogate pair in UTF-16, whose units sort before U+FF01.
    index.rebuild({{idB, QStringLiteral("a\U0001F600"), Date(1)},
                   {idB, QStringLiteral("a\uFF01"), Date(1)},
                   {idA, QStringLiteral("z"), Date(1)}});
    writer.waitForDone();
    // The order is the reverse of the input: idA, given last, comes first, and the two idB records
    // share one entry. In it 0xFF01 precedes 0x1F600, whereas by UTF-16 units 0xD83D would precede
    // 0xFF01.
    EXPECT_EQ(QString::fromUtf8(test::fileBytes(file())),
              QStringLiteral(R"({"entries":[{"bookmarkID":"0A000000-0000-4000-8000-000000000000","keys":["z"]},)"
                             R"({"bookmarkID":"0B000000-0000-4000-8000-000000000000","keys":["a)")
                  + QStringLiteral("\uFF01\",\"a\U0001F600\"]}],\"version\":1}"));

    // A rebuild does not merge: an empty list leaves a file with no entries, and the old key is
    // gone.
    index.rebuild({});
    writer.waitForDone();
    EXPECT_EQ(test::fileBytes(file()), QByteArray(R"({"entries":[],"version":1})"));
    EXPECT_FALSE(index.bookmarkID("z"));
}

TEST_F(IndexTest, TheLatestCreatedBookmarkOwnsAKeyAndOnEqualDatesTheLaterRecord)
{
    auto index = make();
    // Both URLs reduce to one key. Date 20 beats date 10 although idB is listed first, so list
    // order decides only when the dates are equal.
    index.rebuild({{idB, "https://example.com/x", Date(20)}, {idA, "https://example.com/x/", Date(10)}});
    EXPECT_EQ(index.bookmarkID("https://example.com/x"), idB);
    index.rebuild({{idB, "https://example.com/x", Date(10)}, {idA, "https://example.com/x/", Date(10)}});
    EXPECT_EQ(index.bookmarkID("https://example.com/x"), idA);
}

TEST_F(IndexTest, AnUnusableFileGivesAnEmptyIndex)
{
    // This entry is good by itself, so "k" would be found if a reader kept the sound part of a
    // damaged file. One bad entry, a missing or different version or a cut-off end discards the
    // whole file.
    const QByteArray entry = R"({"bookmarkID":"0A000000-0000-4000-8000-000000000000","keys":["k"]})";
    const std::vector<QByteArray> unusable{
        "{\"entries\":[" + entry + "],\"version\":2}",
        "{\"entries\":[" + entry + "]}",
        "{\"entries\":[" + entry + R"(,{"bookmarkID":"nope","keys":["j"]}],"version":1})",
        "{\"entries\":[" + entry + R"(,{"bookmarkID":"0B000000-0000-4000-8000-000000000000"}],"version":1})",
        "[1,2]",
        "{\"entries\":[" + entry,
    };
    for (const QByteArray& bytes : unusable) {
        writeFile(bytes);
        EXPECT_FALSE(make().bookmarkID("k")) << bytes.constData();
    }

    // A valid file behind a link, and files that are no regular file of at most the cap: a FIFO
    // (not waited on) and a file one byte over.
    const QByteArray valid = "{\"entries\":[" + entry + "],\"version\":1}";
    FileSystem::writeAtomically(scratch.file("elsewhere.json"), valid);
    // The old file has to go first, since neither a link nor a FIFO can be made under a name that
    // exists.
    FileSystem::remove(file());
    ASSERT_TRUE(QFile::link(scratch.file("elsewhere.json"), file()));
    EXPECT_FALSE(make().bookmarkID("k"));
    FileSystem::remove(file());
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    EXPECT_FALSE(make().bookmarkID("k"));
    FileSystem::remove(file());
    writeFile(valid);
    // The same bytes in a regular file are found, so the link's refusal above was not due to its
    // content.
    EXPECT_TRUE(make().bookmarkID("k"));
    // Truncating to a greater length extends the file with zero bytes.
    ASSERT_EQ(::truncate(QFile::encodeName(file()).constData(), KnownBookmarkURLIndex::maximumFileSize + 1), 0);
    EXPECT_FALSE(make().bookmarkID("k"));

    // A key listed twice belongs to the later entry; unescaped slashes and lower-case ids read too.
    writeFile(R"({"entries":[{"bookmarkID":"0a000000-0000-4000-8000-000000000000","keys":["https://e.com/p","k"]},)"
              R"({"bookmarkID":"0B000000-0000-4000-8000-000000000000","keys":["k"]}],"version":1,"extra":true})");
    const auto index = make();
    EXPECT_EQ(index.bookmarkID("k"), idB);
    EXPECT_EQ(index.bookmarkID("https://e.com/p"), idA);
}

TEST_F(IndexTest, TheWriterDropsOlderGenerationsAndOutlivesItsIndex)
{
    KnownBookmarkURLIndex::DiskWriter diskWriter;
    // The writer is driven directly here, so the test picks the generation numbers itself.
    const KnownBookmarkURLIndex::KeyMap first{{"one", {idA, Date(1)}}};
    const KnownBookmarkURLIndex::KeyMap second{{"two", {idB, Date(1)}}};
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    diskWriter.write(second, 2, file());
    diskWriter.write(first, 1, file());
    EXPECT_EQ(test::fileBytes(file()), KnownBookmarkURLIndex::encodedFile(second));
    // An equal generation is still written; only a smaller one, like 1 after 2, is dropped.
    diskWriter.write(first, 2, file());
    EXPECT_EQ(test::fileBytes(file()), KnownBookmarkURLIndex::encodedFile(first));
    EXPECT_EQ(diskWriter.latestGeneration(), 2u);

    // Rebuilds whose writes wait behind a busy writer still land after the index is gone, last
    // rebuild last.
    writer.start([] { QThread::msleep(50); });
    {
        // The sleeping task holds the only thread, so both writes are still queued when the index
        // is destroyed at the end of this block.
        auto index = make();
        index.rebuild({{idA, "https://example.com/1", Date(1)}});
        index.rebuild({{idB, "https://example.com/2", Date(1)}});
    }
    writer.waitForDone();
    EXPECT_EQ(KnownBookmarkURLIndex(directory, Directory::existing, &writer).bookmarkID("https://example.com/2"), idB);
}

TEST_F(IndexTest, TheWriterKeepsTheOldFileRatherThanWriteOneOverTheCap)
{
    FileSystem::createDirectories(directory, FileSystem::DirectoryPermissions::OwnerOnly);
    KnownBookmarkURLIndex::DiskWriter diskWriter;
    const KnownBookmarkURLIndex::KeyMap small{{"one", {idA, Date(1)}}};
    diskWriter.write(small, 1, file());
    // The key alone is as long as the cap, so the JSON around it takes the file over.
    const KnownBookmarkURLIndex::KeyMap huge{{QString(KnownBookmarkURLIndex::maximumFileSize, u'k'), {idB, Date(1)}}};
    diskWriter.write(huge, 2, file());
    EXPECT_EQ(test::fileBytes(file()), KnownBookmarkURLIndex::encodedFile(small));
    // The generation moves on to 2 although nothing was written, so a late write of generation 1
    // would still be dropped.
    EXPECT_EQ(diskWriter.latestGeneration(), 2u);
}

TEST_F(IndexTest, CreationNeedsAContainerAndADirectory)
{
    EXPECT_TRUE(test::thrownError<KnownBookmarkURLIndexError>(
        [&] { KnownBookmarkURLIndex::appGroup([] { return std::optional<QString>(); }, &writer); }));
    const auto grouped = KnownBookmarkURLIndex::appGroup([&] { return std::optional<QString>(directory); }, &writer);
    // The file lies directly in the container, with no folder of its own.
    EXPECT_EQ(grouped->fileURL(), file());

    // A regular file stands where a parent directory is needed, so the creation must fail.
    FileSystem::writeAtomically(scratch.file("blocker"), "file");
    EXPECT_TRUE(test::thrownError<FileSystemError>(
        [&] { KnownBookmarkURLIndex(scratch.file("blocker/group"), Directory::create, &writer); }));
    // Without creating: a missing directory is an empty index.
    EXPECT_FALSE(KnownBookmarkURLIndex(scratch.file("missing"), Directory::existing, &writer).bookmarkID("k"));
}

}  // namespace
}  // namespace pellora
