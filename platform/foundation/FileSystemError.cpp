#include "platform/foundation/FileSystemError.h"

#include <cerrno>
#include <cstring>

namespace pellora {

namespace {

FileSystemError::Code codeOf(int errorNumber)
{
    using Code = FileSystemError::Code;
    switch (errorNumber) {
    case ENOENT: return Code::noSuchFile;
    case EEXIST: return Code::fileExists;
    case EACCES:
    case EPERM: return Code::permissionDenied;
    case ENOTDIR: return Code::notADirectory;
    case EISDIR: return Code::isADirectory;
    case ENOTEMPTY: return Code::directoryNotEmpty;
    case ENOSPC:
    case EDQUOT: return Code::outOfSpace;
    case EROFS: return Code::readOnlyFileSystem;
    case EFBIG: return Code::fileTooLarge;
    case EMFILE:
    case ENFILE: return Code::tooManyOpenFiles;
    case EWOULDBLOCK: return Code::wouldBlock;
    case EINVAL:
    case ENAMETOOLONG:
    case ELOOP: return Code::invalidArgument;
    case EIO: return Code::ioError;
    default: return Code::other;
    }
}

}  // namespace

FileSystemError::FileSystemError(QString operation, QString path, int errorNumber)
    : operation_(std::move(operation)), path_(std::move(path)), errorNumber_(errorNumber), code_(codeOf(errorNumber))
{}

FileSystemError FileSystemError::fromErrno(const QString& operation, const QString& path)
{
    return FileSystemError(operation, path, errno);
}

QString FileSystemError::caseName() const
{
    switch (code_) {
    case Code::noSuchFile: return QStringLiteral("noSuchFile");
    case Code::fileExists: return QStringLiteral("fileExists");
    case Code::permissionDenied: return QStringLiteral("permissionDenied");
    case Code::notADirectory: return QStringLiteral("notADirectory");
    case Code::isADirectory: return QStringLiteral("isADirectory");
    case Code::directoryNotEmpty: return QStringLiteral("directoryNotEmpty");
    case Code::outOfSpace: return QStringLiteral("outOfSpace");
    case Code::readOnlyFileSystem: return QStringLiteral("readOnlyFileSystem");
    case Code::fileTooLarge: return QStringLiteral("fileTooLarge");
    case Code::tooManyOpenFiles: return QStringLiteral("tooManyOpenFiles");
    case Code::wouldBlock: return QStringLiteral("wouldBlock");
    case Code::invalidArgument: return QStringLiteral("invalidArgument");
    case Code::ioError: return QStringLiteral("ioError");
    case Code::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString FileSystemError::debugDescription() const
{
    return QStringLiteral("%1.%2: %3 %4: %5 (errno %6)")
        .arg(typeName(), caseName(), operation_, path_, QString::fromLocal8Bit(std::strerror(errorNumber_)))
        .arg(errorNumber_);
}

}  // namespace pellora
