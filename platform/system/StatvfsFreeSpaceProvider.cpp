/*
 * Asks the kernel how much room is left on the volume holding a path and reports failure by
 * throwing, never by an empty optional.
 */
#include "platform/system/StatvfsFreeSpaceProvider.h"

#include "platform/foundation/FileSystemError.h"

#include <QFile>
#include <cerrno>
#include <limits>
#include <sys/statvfs.h>

namespace pellora {

std::optional<qint64> StatvfsFreeSpaceProvider::availableBytes(const QString& path) const
{
    struct statvfs volume {};
    int result;
    do {
        result = ::statvfs(QFile::encodeName(path).constData(), &volume);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw FileSystemError::fromErrno(QStringLiteral("statvfs"), path);
    constexpr auto largest = std::numeric_limits<qint64>::max();
    const unsigned long long blocks = volume.f_bavail;
    const unsigned long long blockSize = volume.f_frsize;
    // Dividing first avoids overflow in the product: at 4096 bytes a block, 2251799813685248
    // blocks would make 2^63, one past the largest qint64. A zero size skips the division and
    // gives 0.
    if (blockSize != 0 && blocks > static_cast<unsigned long long>(largest) / blockSize)
        return largest;
    return static_cast<qint64>(blocks * blockSize);
}

}  // namespace pellora
