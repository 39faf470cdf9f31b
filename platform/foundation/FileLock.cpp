/*
 * Takes flock locks and hands them out as objects owning the open descriptor. Blocking and
 * non-blocking requests share one routine that opens the file and applies the mode. A descriptor
 * of -1 marks an object that holds nothing, after a move or a release.
 */
#include "platform/foundation/FileLock.h"

#include "platform/foundation/FileSystemError.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {

FileLock FileLock::acquire(const QString& lockFilePath, Mode mode)
{
    // A waiting request either gets the lock or throws, so the optional is never empty here.
    return std::move(*lock(lockFilePath, mode, true));
}

std::optional<FileLock> FileLock::tryAcquire(const QString& lockFilePath, Mode mode)
{
    return lock(lockFilePath, mode, false);
}

std::optional<FileLock> FileLock::lock(const QString& lockFilePath, Mode mode, bool wait)
{
    // O_NOFOLLOW: a symbolic link planted at the lock path must not make us create files elsewhere.
    const int fd = ::open(QFile::encodeName(lockFilePath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("open"), lockFilePath);
    const int operation = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
    while (::flock(fd, operation) != 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        if (error == EINTR)
            continue;
        ::close(fd);
        if (!wait && error == EWOULDBLOCK)
            return std::nullopt;
        throw FileSystemError(QStringLiteral("flock"), lockFilePath, error);
    }
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Without this check a self-move would release the lock it should keep.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileLock::release() noexcept
{
    // Makes a second release, or destroying a moved-from object, do nothing.
    if (fd_ < 0)
        return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace pellora
