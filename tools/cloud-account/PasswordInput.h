#pragma once

#include <QByteArray>
#include <QString>

namespace pellora::PasswordInput {

// A password that cannot be read; the text never holds any of it.
struct Failure {
    QString text;
};

// Longest password taken, in bytes.
inline constexpr qsizetype maximumBytes = 1024;

// One line: the bytes up to the first line break ("\n" or "\r\n") or the end. Throws Failure for an
// empty password, one longer than maximumBytes, one holding a NUL byte, or a line after it that
// holds anything.
QByteArray fromText(const QByteArray& text);

// The password file's contents as fromText() takes them; a file larger than a password and its
// line break is refused without being read whole.
QByteArray fromFile(const QString& path);

// Standard input as fromText() takes it. On a terminal the prompt goes to standard error and the
// typed characters are not echoed; otherwise the input is read to its end, bounded.
QByteArray fromStandardInput(const QString& prompt);

}  // namespace pellora::PasswordInput
