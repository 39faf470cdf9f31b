/*
 * Reads one small kernel attribute per call, as trimmed text or as a number, and answers with an
 * empty optional instead of an error.
 */
#include "platform/system/SysfsAttribute.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pellora::SysfsAttribute {

namespace {
constexpr qsizetype maximumAttributeSize = 4096;
}

std::optional<QString> read(const QString& path)
{
    // Plain system calls: the worker's gates read a few dozen of these per test.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    char buffer[maximumAttributeSize];
    qsizetype filled = 0;
    bool failed = false;
    // A read may return fewer bytes than asked, so it repeats until end of file, an error or a
    // full buffer; a longer attribute is cut, not refused.
    while (filled < maximumAttributeSize) {
        const ssize_t got = ::read(descriptor, buffer + filled, std::size_t(maximumAttributeSize - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(descriptor);
    // Bytes gathered before a failed read are dropped rather than returned as if they were the
    // whole attribute.
    if (failed)
        return std::nullopt;
    return QString::fromUtf8(buffer, filled).trimmed();
}

std::optional<qint64> readInteger(const QString& path)
{
    const auto text = read(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

}  // namespace pellora::SysfsAttribute
