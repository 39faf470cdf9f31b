/*
 * Exercises a lock held on a file, between two holders in one process, between threads and between
 * processes. Most tests take the lock in a scratch directory and probe it with a second,
 * non-blocking attempt. The signal test instead watches /proc/locks to learn when another thread
 * is really blocked, and the last test forks a child that calls flock itself.
 */
#include "platform/foundation/FileLock.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace pellora;
using Mode = FileLock::Mode;

namespace {

// Whether the kernel lists a flock waiter of this process as blocked. Matched by process id, not
// inode: on overlay file systems /proc/locks may show another inode than stat does.
bool hasBlockedWaiter()
{
    QFile locks(QStringLiteral("/proc/locks"));
    // Without the file the answer stays false, and a loop waiting on it would not end. The caller
    // therefore checks that it exists first.
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = QByteArray::number(::getpid());
    for (const QByteArray& line : locks.readAll().split('\n')) {
        // A waiter's line reads like "1: -> FLOCK ADVISORY WRITE 1234 ...", so the arrow is field
        // 1, the kind field 2 and the process id field 5. simplified() folds the padding that
        // would otherwise shift the fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields[1] == "->" && fields[2] == "FLOCK" && fields[5] == pid)
            return true;
    }
    return false;
}

// Has no time limit, so a condition that never becomes true hangs the test.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::yield();
}

// Raised in the handler on the waiter thread and read on the main thread, hence atomic.
std::atomic<int> signalsSeen{0};
void countSignal(int)
{
    signalsSeen.fetch_add(1);
}

}  // namespace

// An flock lock belongs to the open file, not to the process, so two separate opens conflict even
// here.
TEST(FileLockTest, TwoLocksOnOneFileExcludeEachOtherInOneProcess)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file(".lock");
    const struct {
        Mode held;
        Mode requested;
        bool granted;
    } cases[] = {
        {Mode::Exclusive, Mode::Exclusive, false},
        {Mode::Exclusive, Mode::Shared, false},
        {Mode::Shared, Mode::Exclusive, false},
        {Mode::Shared, Mode::Shared, true},
    };
    for (const auto& c : cases) {
        FileLock first = FileLock::acquire(path, c.held);
        // The returned optional is a temporary, so a granted lock is freed again at the end of
        // this statement and does not disturb the check after release().
        EXPECT_EQ(FileLock::tryAcquire(path, c.requested).has_value(), c.granted);
        first.release();
        EXPECT_FALSE(first.isHeld());
        EXPECT_TRUE(FileLock::tryAcquire(path, c.requested).has_value());
    }
}

TEST(FileLockTest, LockFileIsCreatedOwnerOnlyAndEmpty)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file(".lock");
    FileLock::withLock(path, [] {});
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 0);

    try {
        FileLock::acquire(scratch.file("missing/.lock"));
        ADD_FAILURE() << "locked in a missing directory";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorCase(), FileSystemError::Case::noSuchFile);
    }
    // A failed acquire must not create the parent directory on the way.
    EXPECT_FALSE(FileSystem::exists(scratch.file("missing")));
}

TEST(FileLockTest, BodyFailurePassesOnAndFreesTheLock)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file(".lock");
    // The lambda names its return type because its body only throws and would otherwise deduce
    // void.
    EXPECT_THROW(FileLock::withLock(path, []() -> int { throw std::runtime_error("body"); }), std::runtime_error);
    EXPECT_TRUE(FileLock::tryAcquire(path).has_value());
    EXPECT_EQ(FileLock::withLock(path, [] { return 7; }), 7);
}

TEST(FileLockTest, BlockedAcquireSurvivesSignalsAndGetsTheLockOnRelease)
{
    test::ScratchDirectory scratch;
    const QString path = scratch.file(".lock");
    if (!QFile::exists(QStringLiteral("/proc/locks")))
        GTEST_SKIP() << "no /proc/locks to see the waiter block";
    FileLock holder = FileLock::acquire(path);

    struct sigaction action {};
    action.sa_handler = countSignal;  // no SA_RESTART: flock returns EINTR
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &action, &previous);
    signalsSeen = 0;

    std::atomic<bool> acquired{false};
    std::atomic<bool> failed{false};
    // Exceptions are turned into a flag, since one that escapes a thread function ends the
    // process.
    std::thread waiter([&] {
        try {
            FileLock lock = FileLock::acquire(path);
            acquired = true;
        } catch (...) {
            failed = true;
        }
    });
    // The signal must arrive while flock is waiting, or it would interrupt nothing. pthread_kill
    // then aims it at the waiter, as a signal to the whole process could be handled by this
    // thread.
    waitUntil([&] { return hasBlockedWaiter(); });
    ::pthread_kill(waiter.native_handle(), SIGUSR1);
    // The order of the two checks matters. The handler runs after the interrupted flock has left
    // the kernel's list, so a waiter seen once the count is 1 belongs to the retry.
    waitUntil([&] { return signalsSeen.load() == 1 && hasBlockedWaiter(); });
    EXPECT_FALSE(acquired.load());
    holder.release();
    // Joining before the old handler is put back keeps the counting handler in place for the
    // waiter's whole life.
    waiter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(failed.load());
}

TEST(FileLockTest, ExcludesAnotherProcess)
{
    test::ScratchDirectory scratch;
    const QByteArray path = QFile::encodeName(scratch.file(".lock"));
    // The child opens the file anew, because an inherited descriptor would share the parent's
    // lock. It passes no O_CREAT, so the lock file has to remain after release for the last check
    // to succeed. _exit skips the parent's test and static cleanup in the copy.
    const auto childCanLock = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    {
        FileLock lock = FileLock::acquire(scratch.file(".lock"));
        EXPECT_FALSE(childCanLock());
    }
    EXPECT_TRUE(childCanLock());
}
