#include "platform/foundation/FileSystem.h"

#include "platform/foundation/FileSystemError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace pellora;
using Code = FileSystemError::Case;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

QStringList entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Code codeOfFailure(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const FileSystemError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no FileSystemError";
    return Code::other;
}

// Makes writes beyond `bytes` fail with EFBIG for the rest of the scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

}  // namespace

TEST(FileSystemTest, AtomicWriteReplacesTheFileAndLeavesNothingElse)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("settings.json");
    FileSystem::writeAtomically(path, "one");
    FileSystem::writeAtomically(path, "two, longer");
    EXPECT_EQ(FileSystem::readFile(path), QByteArray("two, longer"));
    EXPECT_EQ(entries(scratch.path()), QStringList{"settings.json"});

    FileSystem::writeAtomically(path, "", 0600);
    EXPECT_EQ(FileSystem::readFile(path), QByteArray());
    EXPECT_EQ(modeOf(path), 0600u);

    const mode_t umaskWas = ::umask(022);
    FileSystem::writeAtomically(path, "x");
    ::umask(umaskWas);
    EXPECT_EQ(modeOf(path), 0644u);
}

TEST(FileSystemTest, FailedAtomicWriteLeavesTheOldFileIntact)
{
    const QByteArray large(4096, 'n');
    const struct {
        const char* name;
        Code code;
        std::function<void(const test::ScratchDirectory&, const QString& path)> failingWrite;
    } cases[] = {
        {"write fails part way", Code::fileTooLarge,
         [&](const test::ScratchDirectory&, const QString& path) {
             FileSizeLimit limit(64);
             FileSystem::writeAtomically(path, large);
         }},
        {"target is a directory", Code::isADirectory,
         [&](const test::ScratchDirectory& scratch, const QString&) {
             QDir().mkdir(scratch.file("dir"));
             FileSystem::writeAtomically(scratch.file("dir"), large);
         }},
        {"directory is missing", Code::noSuchFile,
         [&](const test::ScratchDirectory& scratch, const QString&) {
             FileSystem::writeAtomically(scratch.file("missing/data.json"), large);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDirectory scratch;
        const QString path = scratch.file("data.json");
        FileSystem::writeAtomically(path, "old content");
        EXPECT_EQ(codeOfFailure([&] { c.failingWrite(scratch, path); }), c.code);
        EXPECT_EQ(FileSystem::readFile(path), QByteArray("old content"));
        QStringList left = entries(scratch.path());
        left.removeAll("dir");
        EXPECT_EQ(left, QStringList{"data.json"});  // no temporary file left behind
    }
}

TEST(FileSystemTest, ReadReportsMissingFiles)
{
    test::ScratchDirectory scratch;
    EXPECT_EQ(FileSystem::readFileIfExists(scratch.file("none")), std::nullopt);
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(scratch.file("none")); }), Code::noSuchFile);
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(scratch.path()); }), Code::isADirectory);
}

TEST(FileSystemTest, MoveNeverReplaces)
{
    test::ScratchDirectory scratch;
    const QString from = scratch.file("from");
    const QString to = scratch.file("to");

    FileSystem::writeAtomically(from, "moving");
    FileSystem::moveNoReplace(from, to);
    EXPECT_FALSE(FileSystem::exists(from));
    EXPECT_EQ(FileSystem::readFile(to), QByteArray("moving"));

    FileSystem::writeAtomically(from, "second");
    EXPECT_EQ(codeOfFailure([&] { FileSystem::moveNoReplace(from, to); }), Code::fileExists);
    EXPECT_EQ(FileSystem::readFile(from), QByteArray("second"));
    EXPECT_EQ(FileSystem::readFile(to), QByteArray("moving"));

    EXPECT_EQ(codeOfFailure([&] { FileSystem::moveNoReplace(scratch.file("none"), scratch.file("x")); }),
              Code::noSuchFile);

    FileSystem::createDirectories(scratch.file("dir/inner"), FileSystem::DirectoryPermissions::Default);
    FileSystem::moveNoReplace(scratch.file("dir"), scratch.file("moved"));
    EXPECT_TRUE(FileSystem::isDirectory(scratch.file("moved/inner")));
}

TEST(FileSystemTest, CreatesOwnerOnlyDirectoriesWithTheirParents)
{
    test::ScratchDirectory scratch;
    const mode_t umaskWas = ::umask(022);
    FileSystem::createDirectories(scratch.file("a/b/c"), FileSystem::DirectoryPermissions::OwnerOnly);
    FileSystem::createDirectories(scratch.file("shared/x"), FileSystem::DirectoryPermissions::Default);
    ::umask(umaskWas);
    for (const char* directory : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(scratch.file(directory)), 0700u) << directory;
    EXPECT_EQ(modeOf(scratch.file("shared/x")), 0755u);

    // Existing directories keep their mode; a second call is a no-op.
    FileSystem::createDirectories(scratch.file("shared/x/y"), FileSystem::DirectoryPermissions::OwnerOnly);
    EXPECT_EQ(modeOf(scratch.file("shared")), 0755u);
    EXPECT_EQ(modeOf(scratch.file("shared/x/y")), 0700u);
    FileSystem::createDirectories(scratch.file("a/b/c/"), FileSystem::DirectoryPermissions::OwnerOnly);

    FileSystem::writeAtomically(scratch.file("file"), "x");
    EXPECT_EQ(codeOfFailure([&] {
                  FileSystem::createDirectories(scratch.file("file/sub"), FileSystem::DirectoryPermissions::OwnerOnly);
              }),
              Code::notADirectory);
}

TEST(FileSystemTest, RemoveTakesTreesButNotLinkTargets)
{
    test::ScratchDirectory scratch;
    FileSystem::createDirectories(scratch.file("tree/a/b"), FileSystem::DirectoryPermissions::Default);
    FileSystem::createDirectories(scratch.file("outside"), FileSystem::DirectoryPermissions::Default);
    FileSystem::writeAtomically(scratch.file("tree/a/b/file"), "x");
    FileSystem::writeAtomically(scratch.file("outside/keep"), "keep");
    ASSERT_TRUE(QFile::link(scratch.file("outside"), scratch.file("tree/link")));

    FileSystem::remove(scratch.file("tree"));
    EXPECT_FALSE(FileSystem::exists(scratch.file("tree")));
    EXPECT_EQ(FileSystem::readFile(scratch.file("outside/keep")), QByteArray("keep"));

    EXPECT_FALSE(FileSystem::removeIfExists(scratch.file("tree")));
    EXPECT_EQ(codeOfFailure([&] { FileSystem::remove(scratch.file("tree")); }), Code::noSuchFile);
    EXPECT_TRUE(FileSystem::removeIfExists(scratch.file("outside/keep")));
}
