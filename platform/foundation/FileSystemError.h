#pragma once

#include "platform/foundation/CaseError.h"

#include <QString>

namespace pellora {

enum class FileSystemErrorCase {
    noSuchFile,
    fileExists,
    permissionDenied,
    notADirectory,
    isADirectory,
    directoryNotEmpty,
    outOfSpace,
    readOnlyFileSystem,
    fileTooLarge,
    tooManyOpenFiles,
    wouldBlock,
    invalidArgument,
    ioError,
    other,
    fileReadUnknown,
};
constexpr std::array<RawName<FileSystemErrorCase>, 15> rawNames(FileSystemErrorCase)
{
    using Case = FileSystemErrorCase;
    return {{{Case::noSuchFile, "noSuchFile"},
             {Case::fileExists, "fileExists"},
             {Case::permissionDenied, "permissionDenied"},
             {Case::notADirectory, "notADirectory"},
             {Case::isADirectory, "isADirectory"},
             {Case::directoryNotEmpty, "directoryNotEmpty"},
             {Case::outOfSpace, "outOfSpace"},
             {Case::readOnlyFileSystem, "readOnlyFileSystem"},
             {Case::fileTooLarge, "fileTooLarge"},
             {Case::tooManyOpenFiles, "tooManyOpenFiles"},
             {Case::wouldBlock, "wouldBlock"},
             {Case::invalidArgument, "invalidArgument"},
             {Case::ioError, "ioError"},
             {Case::other, "other"},
             {Case::fileReadUnknown, "fileReadUnknown"}}};
}

// A failed file-system call, with the errno it reported.
class FileSystemError final : public CaseError<FileSystemErrorCase> {
public:
    // `operation` names the step ("open", "rename", ...); `path` is the path it worked on.
    FileSystemError(QString operation, QString path, int errorNumber);
    // From the current errno.
    static FileSystemError fromErrno(const QString& operation, const QString& path);
    // The platform's generic "could not be read" (code 256): no operation, path or errno, for
    // stores whose callers must learn nothing about the file that failed.
    static FileSystemError readUnknown();

    int errorNumber() const { return errorNumber_; }
    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }

    // Named as diagnostics name the platform's file errors.
    QString typeName() const override { return QStringLiteral("CocoaError"); }
    QString debugDescription() const override;

private:
    FileSystemError(Case errorCase, QString operation, QString path, int errorNumber);

    QString operation_;
    QString path_;
    int errorNumber_;
};

}  // namespace pellora
