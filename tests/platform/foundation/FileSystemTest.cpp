/*
 * Tests file operations against a real scratch directory: replacing a file as a whole, bounded
 * reads, moves, directory creation and removal. Helpers turn a thrown FileSystemError into its
 * case and read modes and directory entries straight from the system. Failures are provoked for
 * real, by a file size limit, missing paths, links, a FIFO and killed child processes. Many tests
 * then look at what is left on disk, since an operation that fails must not damage the data
 * already there.
 */
#include "platform/foundation/FileSystem.h"

#include "platform/foundation/FileSystemError.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pellora;
using Code = FileSystemError::Case;

namespace {

// Uses lstat so that a link would report its own mode and not its target's. The mask removes the
// file type bits.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Includes hidden and system entries, because a forgotten temporary has a name starting with a dot
// and would otherwise go unseen.
QStringList entries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Other exception types pass through to the test framework. If nothing is thrown, the failure is
// recorded here and Code::other is returned to give the caller a value to compare.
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
    // SIGXFSZ is ignored before the limit drops, since its default action would end the process
    // instead of letting write fail. Only the soft limit is lowered, because an unprivileged
    // process cannot raise a hard limit again. Both settings apply to the whole process, so keep
    // the scope short.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps so that the signal stays ignored until the old limit is back.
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

    // An explicit mode applies even though the file being replaced had another one, and empty
    // content is written as a real, empty file.
    FileSystem::writeAtomically(path, "", 0600);
    EXPECT_EQ(FileSystem::readFile(path), QByteArray());
    EXPECT_EQ(modeOf(path), 0600u);

    // The umask is fixed so the result does not depend on who runs the test: 0666 without 022
    // gives 0644. It belongs to the process and is put back right after the write.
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
             // The 4096 bytes pass the 64 byte limit part way. The limit ends as the exception
             // leaves this lambda, before the file is read back.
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
        // Each case starts from a good file in a fresh directory, so damage or leftovers can be
        // traced to that one failing write.
        FileSystem::writeAtomically(path, "old content");
        EXPECT_EQ(codeOfFailure([&] { c.failingWrite(scratch, path); }), c.code);
        EXPECT_EQ(FileSystem::readFile(path), QByteArray("old content"));
        QStringList left = entries(scratch.path());
        // One of the cases makes this directory itself as its target, so it is not a leftover.
        left.removeAll("dir");
        EXPECT_EQ(left, QStringList{"data.json"});  // no temporary file left behind
    }
}

// Hidden must be asked for, as the names begin with a dot. The pattern is loose on purpose to show
// near misses as well.
QStringList temporariesIn(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral(".*.tmp-*")}, QDir::Files | QDir::Hidden);
}

// A writer killed at random keeps every acknowledged write, and the temporaries it leaves are
// removed once stale, while the one a live writer holds is kept.
TEST(FileSystemTest, KilledWritersLoseNothingAndTheirTemporariesAreRemoved)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file("store.json");
    // The content names its own generation, so a mixed or cut file can be told from a whole one.
    // Generation 27 is "27:" followed by 300000 times 'b', as 27 % 26 is 1. The size gives a kill
    // time to land inside a write.
    const auto content = [](int generation) {
        return QByteArray::number(generation) + ':' + QByteArray(300000, char('a' + generation % 26));
    };
    FileSystem::writeAtomically(path, content(0));
    int acknowledged = 0;
    // The delay before the kill varies by round to hit different points of a write: 1000
    // microseconds in round 0, 8919 in round 1, 16838 in round 2.
    for (int round = 0; round < 25; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            // The child never leaves this loop normally. It runs until it is killed or a write to
            // the pipe falls short.
            for (int generation = acknowledged + 1;; ++generation) {
                FileSystem::writeAtomically(path, content(generation));
                // The number is sent after writeAtomically has returned, so what the parent reads
                // is a promise that this generation is stored.
                if (::write(pipeFds[1], &generation, sizeof generation) != sizeof generation)
                    ::_exit(1);
            }
        }
        ::close(pipeFds[1]);
        ::usleep(useconds_t(1000 + (round * 7919) % 20000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The parent has closed its own write end and the child is dead, so read meets the end of
        // the pipe once the numbers are drained. The last one read is the newest acknowledged.
        for (int generation = 0; ::read(pipeFds[0], &generation, sizeof generation) == sizeof generation;)
            acknowledged = generation;
        ::close(pipeFds[0]);
        const QByteArray stored = FileSystem::readFile(path);
        const int generation = stored.left(stored.indexOf(':')).toInt();
        // The write after the last acknowledgement may have landed too; nothing older may show.
        EXPECT_GE(generation, acknowledged);
        // The child has at most one write beyond its last acknowledgement, so the file can be
        // ahead by one and no more.
        EXPECT_LE(generation, acknowledged + 1);
        EXPECT_EQ(stored, content(generation));
        // Continues from what is on disk. If 8 was acknowledged but 9 had landed, the next child
        // starts at 10.
        acknowledged = generation;
    }

    // A live writer's temporary: locked, and made to look old.
    const QString live = scratch.file(".store.json.tmp-00000000000000aa");
    const int liveFd = ::open(QFile::encodeName(live).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(liveFd, 0);
    // The lock is what marks the file as in use. It stays held through both clean-ups below, so
    // liveFd must not be closed earlier.
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
    // Leaves the access time alone and sets the modification time to one second after the epoch,
    // so age alone would condemn the file.
    const timespec old[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(::futimens(liveFd, old), 0);
    // A fresh orphan, and files that only look similar.
    for (const char* other :
         {".store.json.tmp-00000000000000bb", ".store.json.tmp-x", ".other.json.tmp-00000000000000cc"}) {
        // These are closed at the end of each turn and hold no lock, so only their age or their
        // name can save them.
        QFile file(scratch.file(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    FileSystem::removeStaleTemporaries(path);  // the default age keeps the fresh one
    EXPECT_TRUE(temporariesIn(scratch.path()).contains(".store.json.tmp-00000000000000bb"));
    // With age 0 the fresh orphan goes, along with anything the killed children left. The three
    // survivors are kept for different reasons: one has another store's name, one is locked, and
    // one has a suffix of the wrong form.
    FileSystem::removeStaleTemporaries(path, 0);
    EXPECT_EQ(
        temporariesIn(scratch.path()),
        (QStringList{".other.json.tmp-00000000000000cc", ".store.json.tmp-00000000000000aa", ".store.json.tmp-x"}));
    ::close(liveFd);
    EXPECT_EQ(FileSystem::readFile(path), content(acknowledged));
}

TEST(FileSystemTest, ReadReportsMissingFiles)
{
    test::ScratchDirectory scratch;
    // A missing file is an ordinary answer for this variant and an error for readFile.
    EXPECT_EQ(FileSystem::readFileIfExists(scratch.file("none")), std::nullopt);
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(scratch.file("none")); }), Code::noSuchFile);
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(scratch.path()); }), Code::isADirectory);
}

// Store files are read only as regular files of bounded size: no link followed, no FIFO waited on.
TEST(FileSystemTest, ReadRefusesLinksSpecialFilesAndOversizedFiles)
{
    test::ScratchDirectory scratch;
    const QString target = scratch.file("target");
    FileSystem::writeAtomically(target, "secret");
    const QString link = scratch.file("link");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // The link is refused although its target is a regular file that can be read directly.
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(link); }), Code::invalidArgument);
    // The optional result stands for absence alone, so a refused file still throws here.
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFileIfExists(link); }), Code::invalidArgument);

    const QString fifo = scratch.file("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(fifo); }), Code::invalidArgument);

    // The limit is inclusive: the content has 6 bytes, so 6 passes and 5 fails.
    EXPECT_EQ(FileSystem::readFile(target, 6), QByteArray("secret"));
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFile(target, 5); }), Code::fileTooLarge);
    EXPECT_EQ(codeOfFailure([&] { FileSystem::readFileIfExists(target, 0); }), Code::fileTooLarge);
    // Absence is reported ahead of the limit, even when that limit admits no bytes.
    EXPECT_EQ(FileSystem::readFileIfExists(scratch.file("none"), 0), std::nullopt);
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
    // A refused move must leave both sides as they were, so source and target are each read back.
    EXPECT_EQ(FileSystem::readFile(from), QByteArray("second"));
    EXPECT_EQ(FileSystem::readFile(to), QByteArray("moving"));

    EXPECT_EQ(codeOfFailure([&] { FileSystem::moveNoReplace(scratch.file("none"), scratch.file("x")); }),
              Code::noSuchFile);

    FileSystem::createDirectories(scratch.file("dir/inner"), FileSystem::DirectoryPermissions::Default);
    // Directories move as a whole, with what they contain.
    FileSystem::moveNoReplace(scratch.file("dir"), scratch.file("moved"));
    EXPECT_TRUE(FileSystem::isDirectory(scratch.file("moved/inner")));
}

TEST(FileSystemTest, CreatesOwnerOnlyDirectoriesWithTheirParents)
{
    test::ScratchDirectory scratch;
    // With this umask a default directory gets 0777 without 022, which is 0755, while an
    // owner-only one must be 0700 regardless.
    const mode_t umaskWas = ::umask(022);
    FileSystem::createDirectories(scratch.file("a/b/c"), FileSystem::DirectoryPermissions::OwnerOnly);
    FileSystem::createDirectories(scratch.file("shared/x"), FileSystem::DirectoryPermissions::Default);
    ::umask(umaskWas);
    // The parents created on the way get the restricted mode too, not just the last directory.
    for (const char* directory : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(scratch.file(directory)), 0700u) << directory;
    EXPECT_EQ(modeOf(scratch.file("shared/x")), 0755u);

    // Existing directories keep their mode; a second call is a no-op.
    FileSystem::createDirectories(scratch.file("shared/x/y"), FileSystem::DirectoryPermissions::OwnerOnly);
    EXPECT_EQ(modeOf(scratch.file("shared")), 0755u);
    EXPECT_EQ(modeOf(scratch.file("shared/x/y")), 0700u);
    FileSystem::createDirectories(scratch.file("a/b/c/"), FileSystem::DirectoryPermissions::OwnerOnly);

    FileSystem::writeAtomically(scratch.file("file"), "x");
    // A regular file blocks the path either as a parent or as the final name. Both give
    // notADirectory, so the second is not taken for an existing directory.
    for (const char* path : {"file/sub", "file"}) {
        EXPECT_EQ(codeOfFailure([&] {
                      FileSystem::createDirectories(scratch.file(path), FileSystem::DirectoryPermissions::OwnerOnly);
                  }),
                  Code::notADirectory)
            << path;
    }
}

TEST(FileSystemTest, RemoveTakesTreesButNotLinkTargets)
{
    test::ScratchDirectory scratch;
    FileSystem::createDirectories(scratch.file("tree/a/b"), FileSystem::DirectoryPermissions::Default);
    FileSystem::createDirectories(scratch.file("outside"), FileSystem::DirectoryPermissions::Default);
    FileSystem::writeAtomically(scratch.file("tree/a/b/file"), "x");
    FileSystem::writeAtomically(scratch.file("outside/keep"), "keep");
    // The link points at a directory outside the tree. A removal that followed it would delete the
    // kept file, so it must unlink the link itself.
    ASSERT_TRUE(QFile::link(scratch.file("outside"), scratch.file("tree/link")));

    FileSystem::remove(scratch.file("tree"));
    EXPECT_FALSE(FileSystem::exists(scratch.file("tree")));
    EXPECT_EQ(FileSystem::readFile(scratch.file("outside/keep")), QByteArray("keep"));

    // A second removal is harmless in this form and reports false, whereas remove() throws for the
    // same missing path.
    EXPECT_FALSE(FileSystem::removeIfExists(scratch.file("tree")));
    EXPECT_EQ(codeOfFailure([&] { FileSystem::remove(scratch.file("tree")); }), Code::noSuchFile);
    EXPECT_TRUE(FileSystem::removeIfExists(scratch.file("outside/keep")));
}
