/*
 * Sorts errno values into the error cases that callers branch on and keeps the raw number beside
 * the case for diagnostics. Errors built from an errno are classified by caseOf, while readUnknown
 * names its case directly through the private constructor.
 */
#include "platform/foundation/FileSystemError.h"

#include <cerrno>
#include <cstring>

namespace pellora {

namespace {

// Related numbers share a case, for example ENOSPC and EDQUOT both become outOfSpace; only
// errorNumber() still tells them apart.
FileSystemError::Case caseOf(int errorNumber)
{
    using Case = FileSystemError::Case;
    switch (errorNumber) {
    case ENOENT: return Case::noSuchFile;
    case EEXIST: return Case::fileExists;
    case EACCES:
    case EPERM: return Case::permissionDenied;
    case ENOTDIR: return Case::notADirectory;
    case EISDIR: return Case::isADirectory;
    case ENOTEMPTY: return Case::directoryNotEmpty;
    case ENOSPC:
    case EDQUOT: return Case::outOfSpace;
    case EROFS: return Case::readOnlyFileSystem;
    case EFBIG: return Case::fileTooLarge;
    case EMFILE:
    case ENFILE: return Case::tooManyOpenFiles;
    // On Linux EAGAIN has the same value, so a label of its own would be a duplicate.
    case EWOULDBLOCK: return Case::wouldBlock;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP: return Case::invalidArgument;
    case EIO: return Case::ioError;
    default: return Case::other;
    }
}

}  // namespace

FileSystemError::FileSystemError(QString operation, QString path, int errorNumber)
    : FileSystemError(caseOf(errorNumber), std::move(operation), std::move(path), errorNumber)
{}

FileSystemError::FileSystemError(Case errorCase, QString operation, QString path, int errorNumber)
    : CaseError(errorCase), operation_(std::move(operation)), path_(std::move(path)), errorNumber_(errorNumber)
{}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path)
{
    // errno is read only here, so call this before anything else that may overwrite it.
    return FileSystemError(operation, path, errno);
}

FileSystemError FileSystemError::readUnknown()
{
    return FileSystemError(Case::fileReadUnknown, {}, {}, 0);
}

QString FileSystemError::debugDescription() const
{
    // readUnknown leaves the operation and path empty and the errno 0, so there is nothing further
    // to print.
    if (errorCase() == Case::fileReadUnknown)
        return typeName() + u'.' + caseName();
    return QStringLiteral("%1.%2: %3 %4: %5 (errno %6)")
        .arg(typeName(), caseName(), operation_, path_, QString::fromLocal8Bit(std::strerror(errorNumber_)))
        .arg(errorNumber_);
}

}  // namespace pellora
