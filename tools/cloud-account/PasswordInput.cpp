/*
 * Reads one password from a file, a pipe or a terminal and holds all three to the same rules. Each
 * source is read only up to a bound, and the bytes then go through a single check that takes the
 * first line and refuses anything unsuitable. On a terminal, echo is switched off around the read
 * and restored on both the normal and the failing path.
 */
#include "tools/cloud-account/PasswordInput.h"

#include <QFile>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace pellora::PasswordInput {

namespace {

// A password, its line break and some trailing blank lines; more is refused unread.
constexpr qsizetype readLimit = maximumBytes + 16;

QByteArray readBounded(int descriptor, bool stopAtLineBreak)
{
    QByteArray data;
    char chunk[256];
    // Runs until the data is past the limit, not just at it, so that fromText() can tell oversized
    // input from input that just fits.
    while (data.size() <= readLimit) {
        // One byte at a time on a terminal, so nothing after the line break is consumed.
        const ssize_t count = ::read(descriptor, chunk, stopAtLineBreak ? 1 : sizeof chunk);
        if (count < 0)
            throw Failure{QStringLiteral("standard input cannot be read")};
        if (count == 0)
            break;
        data.append(chunk, count);
        if (stopAtLineBreak && chunk[0] == '\n')
            break;
    }
    return data;
}

}  // namespace

QByteArray fromText(const QByteArray& text)
{
    if (text.size() > readLimit)
        throw Failure{QStringLiteral("the password is longer than %1 bytes").arg(maximumBytes)};
    const qsizetype lineEnd = text.indexOf('\n');
    QByteArray line = lineEnd < 0 ? text : text.left(lineEnd);
    if (line.endsWith('\r'))
        line.chop(1);
    // "secret\n\n" passes, as only blank space follows; "secret\nmore" is refused.
    if (lineEnd >= 0 && !text.mid(lineEnd + 1).trimmed().isEmpty())
        throw Failure{QStringLiteral("the password input holds more than one line")};
    if (line.isEmpty())
        throw Failure{QStringLiteral("the password is empty")};
    if (line.size() > maximumBytes)
        throw Failure{QStringLiteral("the password is longer than %1 bytes").arg(maximumBytes)};
    if (line.contains('\0'))
        throw Failure{QStringLiteral("the password holds a NUL byte")};
    return line;
}

QByteArray fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{QStringLiteral("the password file %1 cannot be read").arg(path)};
    // One byte over the limit is enough for fromText() to refuse the file.
    const QByteArray contents = file.read(readLimit + 1);
    if (file.error() != QFileDevice::NoError)
        throw Failure{QStringLiteral("the password file %1 cannot be read").arg(path)};
    return fromText(contents);
}

QByteArray fromStandardInput(const QString& prompt)
{
    if (!::isatty(STDIN_FILENO))
        return fromText(readBounded(STDIN_FILENO, false));
    std::fputs(qPrintable(prompt), stderr);
    std::fflush(stderr);
    termios saved{};
    // If the settings can't be read they are neither changed nor restored.
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only echo is cleared, so line editing such as backspace still works.
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    QByteArray typed;
    try {
        typed = readBounded(STDIN_FILENO, true);
    } catch (...) {
        if (quiet)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        throw;
    }
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor is moved to a new line here.
    std::fputc('\n', stderr);
    return fromText(typed);
}

}  // namespace pellora::PasswordInput
