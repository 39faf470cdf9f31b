/*
 * Checks the tests a model file or folder must pass before it is accepted: its kind, its exact
 * size, its digest, and that it is still the same item once opened. Each check runs inside a
 * wrapper that turns its exception into an outcome, so a bad model, a file system error and a
 * cancellation can be told apart. A hook passed to the file check runs after the size check, which
 * lets a test swap the file or request a stop in between.
 */
#include "inference/summary/ModelFileChecks.h"

#include "ModelTestFiles.h"
#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Sha256.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pellora;
using namespace pellora::test;
using Case = CompanionModelInstallerFailure::Case;

namespace {

enum class Outcome { passes, invalidModel, fileSystemError, cancelled };

// Returning normally counts as passing. An exception of any other type is not caught here and
// fails the test that called it.
Outcome outcomeOf(const std::function<void()>& check)
{
    try {
        check();
        return Outcome::passes;
    } catch (const CompanionModelInstallerFailure& failure) {
        EXPECT_EQ(failure.errorCase(), Case::invalidModel);
        return Outcome::invalidModel;
    } catch (const FileSystemError&) {
        return Outcome::fileSystemError;
    } catch (const CancellationError&) {
        return Outcome::cancelled;
    }
}

class ModelFileChecksTest : public testing::Test {
protected:
    // digest is computed from content, and path from scratch, so the members must stay declared in
    // this order.
    ModelFileChecksTest() : content(sampleBytes(1000)), digest(Sha256::hexString(content)), path(scratch.file("model"))
    {
        writeBytes(path, content);
    }

    Outcome verify(const QString& at, qint64 bytes, const QString& sha256, const std::stop_token& stop = {},
                   const std::function<void()>& hook = {})
    {
        return outcomeOf([&] { ModelFileChecks::verifyModelFile(at, bytes, sha256, stop, hook); });
    }

    ScratchDirectory scratch;
    QByteArray content;
    QString digest;
    QString path;
};

}  // namespace

TEST_F(ModelFileChecksTest, AcceptsOnlyTheExactFile)
{
    EXPECT_EQ(verify(path, 1000, digest), Outcome::passes);
    EXPECT_EQ(verify(path, 999, digest), Outcome::invalidModel);
    EXPECT_EQ(verify(path, 1001, digest), Outcome::invalidModel);
    EXPECT_EQ(verify(path, 1000, QString(64, u'0')), Outcome::invalidModel);
    // The digest is compared as lowercase hex text; the same value in capitals is refused.
    EXPECT_EQ(verify(path, 1000, digest.toUpper()), Outcome::invalidModel);

    QByteArray changed = content;
    // Flips a single bit and keeps the length at 1000, so only the digest can give the change
    // away.
    changed[500] = char(changed[500] ^ 1);
    writeBytes(scratch.file("changed"), changed);
    EXPECT_EQ(verify(scratch.file("changed"), 1000, digest), Outcome::invalidModel);

    // A missing file is reported as a file system error, not as an invalid model.
    EXPECT_EQ(verify(scratch.file("missing"), 1000, digest), Outcome::fileSystemError);
}

TEST_F(ModelFileChecksTest, RefusesWhatIsNotARegularFile)
{
    // The link leads to the right content, so the refusal is due to the link itself.
    ASSERT_TRUE(QFile::link(path, scratch.file("link")));
    EXPECT_EQ(verify(scratch.file("link"), 1000, digest), Outcome::invalidModel);
    ASSERT_TRUE(QDir(scratch.path()).mkdir("folder"));
    EXPECT_EQ(verify(scratch.file("folder"), 1000, digest), Outcome::invalidModel);
    ASSERT_EQ(::mkfifo(QFile::encodeName(scratch.file("fifo")).constData(), 0600), 0);
    // Zero bytes are expected because a FIFO usually reports size 0; a matching size must not get
    // it accepted.
    EXPECT_EQ(verify(scratch.file("fifo"), 0, digest), Outcome::invalidModel);
}

TEST_F(ModelFileChecksTest, WrongSizeIsRefusedBeforeOpening)
{
    bool reachedOpen = false;
    // The hook marks the point just before opening: a wrong size never gets that far, while the
    // right size does.
    EXPECT_EQ(verify(path, 999, digest, {}, [&] { reachedOpen = true; }), Outcome::invalidModel);
    EXPECT_FALSE(reachedOpen);
    EXPECT_EQ(verify(path, 1000, digest, {}, [&] { reachedOpen = true; }), Outcome::passes);
    EXPECT_TRUE(reachedOpen);
}

TEST_F(ModelFileChecksTest, ItemSwappedAfterTheCheckIsRefused)
{
    // The same content behind a link, a FIFO (which must not block), or a longer file: none is the
    // file that was measured.
    writeBytes(scratch.file("copy"), content);
    const struct {
        const char* name;
        std::function<void()> swap;
    } swaps[] = {
        {"link",
         [&] {
             QFile::remove(path);
             QFile::link(scratch.file("copy"), path);
         }},
        {"fifo",
         [&] {
             QFile::remove(path);
             ::mkfifo(QFile::encodeName(path).constData(), 0600);
         }},
        {"longer file",
         [&] {
             QFile::remove(path);
             writeBytes(path, content + content);
         }},
    };
    for (const auto& swap : swaps) {
        // Removes the previous row's link or FIFO first. Writing straight to path would otherwise
        // go through the link into the copy, or block on the FIFO.
        QFile::remove(path);
        writeBytes(path, content);
        // The swap is passed as the hook, so the size check sees the original file and the open
        // finds its replacement.
        EXPECT_EQ(verify(path, 1000, digest, {}, swap.swap), Outcome::invalidModel) << swap.name;
    }
}

TEST_F(ModelFileChecksTest, CancellationBeforeAndBetweenChunks)
{
    std::stop_source stopped;
    stopped.request_stop();
    // The path does not exist, yet the outcome is a cancellation, so the stop is noticed before
    // the file is looked up.
    EXPECT_EQ(verify(scratch.file("missing"), 1, digest, stopped.get_token()), Outcome::cancelled);

    // Stopped after the attributes were read: the first chunk's check notices.
    std::stop_source later;
    EXPECT_EQ(verify(path, 1000, digest, later.get_token(), [&] { later.request_stop(); }), Outcome::cancelled);
}

TEST_F(ModelFileChecksTest, ChunkBoundaries)
{
    // One file fills a chunk exactly and the other leaves a single byte for a second chunk; both
    // must hash to the same digest as the whole data.
    for (const qint64 size : {ModelFileChecks::chunkBytes, ModelFileChecks::chunkBytes + 1}) {
        const QByteArray data = sampleBytes(size, 'c');
        writeBytes(scratch.file("big"), data);
        EXPECT_EQ(verify(scratch.file("big"), size, Sha256::hexString(data)), Outcome::passes) << size;
    }
}

TEST_F(ModelFileChecksTest, FolderChecks)
{
    ASSERT_TRUE(QDir(scratch.path()).mkdir("folder"));
    ASSERT_TRUE(QFile::link(scratch.file("folder"), scratch.file("folder-link")));
    // The target does not exist, so this link can be found only by looking at the link itself.
    ASSERT_TRUE(QFile::link(scratch.file("nowhere"), scratch.file("dangling")));

    EXPECT_EQ(outcomeOf([&] { ModelFileChecks::requireModelDirectory(scratch.file("folder")); }), Outcome::passes);
    EXPECT_EQ(outcomeOf([&] { ModelFileChecks::requireModelDirectory(scratch.file("folder-link")); }),
              Outcome::invalidModel);
    EXPECT_EQ(outcomeOf([&] { ModelFileChecks::requireModelDirectory(path); }), Outcome::invalidModel);
    EXPECT_EQ(outcomeOf([&] { ModelFileChecks::requireModelDirectory(scratch.file("missing")); }),
              Outcome::fileSystemError);

    EXPECT_TRUE(ModelFileChecks::modelItemExists(scratch.file("folder-link")));
    // Existence is judged without following links, so a dangling link still counts as an item in
    // the way.
    EXPECT_TRUE(ModelFileChecks::modelItemExists(scratch.file("dangling")));
    EXPECT_FALSE(ModelFileChecks::modelItemExists(scratch.file("missing")));
}
