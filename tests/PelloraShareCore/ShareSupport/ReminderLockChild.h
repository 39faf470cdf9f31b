/*
 * Holds a file lock from a second process, so that a test can meet real contention. The
 * constructor forks and returns only once the child has reported its result; the child then blocks
 * until release closes the parent's pipe end and reaps it.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellora::test {

// A forked child that holds an exclusive flock on a file until release() (or the test's end).
class LockHoldingChild {
public:
    explicit LockHoldingChild(const QString& lockPath)
    {
        // Encoded before the fork, so the child has only system calls left to make.
        const QByteArray path = QFile::encodeName(lockPath);
        // ready carries the child's one-byte result to the parent. Nothing is written to hold:
        // closing it is the signal.
        int ready[2];
        int hold[2];
        EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(hold[0], &byte, 1);  // ends when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 1) << "the child could not lock";
        ::close(ready[0]);
        holdFd_ = hold[1];
    }
    ~LockHoldingChild() { release(); }
    LockHoldingChild(const LockHoldingChild&) = delete;
    LockHoldingChild& operator=(const LockHoldingChild&) = delete;

    void release()
    {
        if (holdFd_ < 0)
            return;
        ::close(holdFd_);
        // Makes a second release a no-op, so the destructor may follow an explicit release without
        // closing or waiting again.
        holdFd_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
    int holdFd_ = -1;
};

}  // namespace pellora::test
