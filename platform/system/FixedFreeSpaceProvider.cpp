/*
 * Answers free-space questions with a set size or a set error and records the paths asked about,
 * all under one mutex, so a test can change the answer while other threads ask.
 */
#include "platform/system/FixedFreeSpaceProvider.h"

#include "platform/foundation/FileSystemError.h"

#include <QStringList>

namespace pellora {

std::optional<qint64> FixedFreeSpaceProvider::availableBytes(const QString& path) const
{
    const std::lock_guard lock(mutex_);
    // Recorded before the failure check, so calls that throw are listed too.
    asked_.append(path);
    if (failure_ != 0)
        throw FileSystemError(QStringLiteral("statvfs"), path, failure_);
    return bytes_;
}

void FixedFreeSpaceProvider::setAvailableBytes(std::optional<qint64> bytes)
{
    const std::lock_guard lock(mutex_);
    bytes_ = bytes;
}

void FixedFreeSpaceProvider::setFailure(int errorNumber)
{
    const std::lock_guard lock(mutex_);
    failure_ = errorNumber;
}

QStringList FixedFreeSpaceProvider::askedPaths() const
{
    const std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace pellora
