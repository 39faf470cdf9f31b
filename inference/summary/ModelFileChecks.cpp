#include "inference/summary/ModelFileChecks.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Sha256.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora::ModelFileChecks {

namespace {

[[noreturn]] void invalidModel()
{
    throw CompanionModelInstallerFailure(CompanionModelInstallerFailure::Case::invalidModel);
}

struct stat attributesWithoutFollowing(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("lstat"), path);
    return status;
}

class ReadDescriptor {
public:
    explicit ReadDescriptor(int fd) : fd_(fd) {}
    ~ReadDescriptor() { ::close(fd_); }  // a failed close changes nothing of a read
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Fills `buffer` as far as the file allows; fewer bytes only at its end.
qint64 readChunk(int fd, QByteArray& buffer, const QString& path)
{
    qint64 filled = 0;
    while (filled < buffer.size()) {
        const ssize_t count = ::read(fd, buffer.data() + filled, size_t(buffer.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("read"), path);
        }
        if (count == 0)
            break;
        filled += count;
    }
    return filled;
}

}  // namespace

void verifyModelFile(const QString& path, qint64 bytes, const QString& sha256, const std::stop_token& stop)
{
    verifyModelFile(path, bytes, sha256, stop, {});
}

void verifyModelFile(const QString& path, qint64 bytes, const QString& sha256, const std::stop_token& stop,
                     const std::function<void()>& afterAttributesRead)
{
    checkCancellation(stop);
    const struct stat seen = attributesWithoutFollowing(path);
    if (!S_ISREG(seen.st_mode) || seen.st_size != bytes)
        invalidModel();
    if (afterAttributesRead)
        afterAttributesRead();

    // Opened by name again: whatever took the file's place since the lstat (a link, a FIFO) must
    // neither be followed nor block the run, and is refused unless it is the same regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            invalidModel();
        throw FileSystemError::fromErrno(QStringLiteral("open"), path);
    }
    const ReadDescriptor file(fd);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("fstat"), path);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino
        || opened.st_size != bytes)
        invalidModel();

    Sha256 digest;
    QByteArray buffer(qsizetype(chunkBytes), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 count = readChunk(file.get(), buffer, path);
        if (count == 0)
            break;
        checkCancellation(stop);
        total += count;
        if (total > bytes)
            invalidModel();  // it grew while being read: not the file that was measured
        digest.addData(QByteArrayView(buffer.constData(), count));
    }
    if (digest.resultHex() != sha256)
        invalidModel();
}

bool modelItemExists(const QString& path)
{
    return FileSystem::exists(path);
}

void requireModelDirectory(const QString& path)
{
    if (!S_ISDIR(attributesWithoutFollowing(path).st_mode))
        invalidModel();
}

}  // namespace pellora::ModelFileChecks
