/*
 * Checks a lock that runs a callable while holding a lock file in a given directory. The body's
 * result or exception passes through to the caller, and the lock is free again either way; failing
 * to take it is reported as storageUnavailable. The last test lets several processes compete and
 * reads the order of their work from a shared log.
 */
#include "PelloraShareCore/AppGroup/SharedFileLock.h"

#include "tests/fixtures/PelloraShareCore/StoreFailure.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora {
namespace {

using Case = SharedCompanionStoreError::Case;
using test::storeFailure;

TEST(SharedFileLock, CreatesAnEmptyOwnerOnlyLockFile)
{
    test::ScratchDirectory scratch;
    EXPECT_EQ(SharedFileLock(scratch.path()).withLock([] { return 7; }), 7);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(scratch.file(QStringLiteral(".lock"))).constData(), &status), 0);
    // The mask strips the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
}

TEST(SharedFileLock, MissingDirectoryIsStorageUnavailableAndRunsNothing)
{
    test::ScratchDirectory scratch;
    bool ran = false;
    EXPECT_EQ(
        storeFailure([&] { SharedFileLock(scratch.file(QStringLiteral("absent"))).withLock([&] { ran = true; }); }),
        Case::storageUnavailable);
    EXPECT_FALSE(ran);
    // Locking must not create the directory as a side effect.
    EXPECT_FALSE(QFileInfo::exists(scratch.file(QStringLiteral("absent"))));
}

TEST(SharedFileLock, BodyFailurePassesOnAndFreesTheLock)
{
    test::ScratchDirectory scratch;
    const SharedFileLock lock(scratch.path());
    EXPECT_THROW(lock.withLock([] { throw std::runtime_error("body"); }), std::runtime_error);
    // Succeeds only if the throwing body released the lock, since a lock still held would be
    // refused.
    EXPECT_NO_THROW(lock.withLock([] {}));
}

TEST(SharedFileLock, NestedAcquisitionIsRefusedInsteadOfWaitingForever)
{
    test::ScratchDirectory scratch;
    const SharedFileLock lock(scratch.path());
    // The inner call throws, and its error travels out through the outer withLock, which has to
    // release on the way; the next line proves that it did.
    EXPECT_EQ(storeFailure([&] { lock.withLock([&] { lock.withLock([] {}); }); }), Case::storageUnavailable);
    EXPECT_NO_THROW(lock.withLock([] {}));
}

TEST(SharedFileLock, TwoProcessesNeverOverlap)
{
    test::ScratchDirectory scratch;
    const SharedFileLock lock(scratch.path());
    const QString log = scratch.file(QStringLiteral("log"));
    // Each holder appends "in", pauses, appends "out"; overlapping bodies would interleave them.
    const auto body = [&] {
        QFile file(log);
        file.open(QIODevice::Append);
        file.write("in\n");
        // Pushes "in" to the file before the pause. Left in the buffer, it would be written
        // together with "out" and hide an overlap.
        file.flush();
        ::usleep(30000);
        file.write("out\n");
    };
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int round = 0; round < 3; ++round)
                lock.withLock(body);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // The parent competes as well, which makes four processes.
    for (int round = 0; round < 3; ++round)
        lock.withLock(body);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Four processes, three rounds and two lines each give 24 lines, plus the empty piece that
    // split() leaves after the last newline: 25.
    ASSERT_EQ(lines.size(), 4 * 3 * 2 + 1);
    // Stops before that empty piece: the last pair starts at index 22.
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        EXPECT_EQ(lines[i], "in");
        EXPECT_EQ(lines[i + 1], "out");
    }
}

}  // namespace
}  // namespace pellora
