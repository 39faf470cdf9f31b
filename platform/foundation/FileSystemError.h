#pragma once

#include "platform/foundation/Error.h"

#include <QString>

namespace pellora {

// A failed file-system call, with the errno it reported.
class FileSystemError final : public Error {
public:
    enum class Code {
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
    };

    // `operation` names the step ("open", "rename", ...); `path` is the path it worked on.
    FileSystemError(QString operation, QString path, int errorNumber);
    // From the current errno.
    static FileSystemError fromErrno(const QString& operation, const QString& path);

    Code code() const { return code_; }
    int errorNumber() const { return errorNumber_; }
    const QString& operation() const { return operation_; }
    const QString& path() const { return path_; }

    // Named as diagnostics name the platform's file errors.
    QString typeName() const override { return QStringLiteral("CocoaError"); }
    QString caseName() const override;
    QString debugDescription() const override;

private:
    QString operation_;
    QString path_;
    int errorNumber_;
    Code code_;
};

}  // namespace pellora
