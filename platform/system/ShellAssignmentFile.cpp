/*
 * Reads small assignment files whole and finds keys by scanning the lines; no variables are
 * expanded as a shell would.
 */
#include "platform/system/ShellAssignmentFile.h"

#include <QFile>

namespace pellora::ShellAssignmentFile {

namespace {

QString unquoted(QByteArray value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        QByteArray result;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            // The backslash is dropped and the next byte taken as it is, so a\"b becomes a"b. One
            // right before the closing quote has nothing to escape and is kept.
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            result.append(value[i]);
        }
        return QString::fromUtf8(result);
    }
    return QString::fromUtf8(value);
}

}  // namespace

std::optional<QByteArray> read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asking for one byte over the limit tells a file of exactly 65536 bytes, which is accepted,
    // from a larger one without reading that one whole.
    QByteArray data = file.read(maximumFileBytes + 1);
    if (data.size() > maximumFileBytes)
        return std::nullopt;
    return data;
}

std::optional<QString> value(const QByteArray& text, const QByteArray& key)
{
    const QByteArray prefix = key + '=';
    std::optional<QString> found;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray trimmedLine = line.trimmed();
        if (trimmedLine.startsWith(prefix))
            found = unquoted(trimmedLine.mid(prefix.size()));
    }
    return found;
}

}  // namespace pellora::ShellAssignmentFile
