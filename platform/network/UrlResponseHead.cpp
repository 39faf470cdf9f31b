/*
 * Collects the header lines of a response into an ordered list of name and value pairs and answers
 * questions about them. The typed getters go through field(), so they share its rule that the
 * first field of a name wins. They return nothing for a missing or unusable value instead of
 * failing.
 */
#include "platform/network/UrlResponseHead.h"

#include <QList>

namespace pellora {

void UrlResponseHead::addFieldLine(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(line.endsWith("\r\n") ? 2 : 1);
    // "X: a" followed by "  b" gives "a b". With no field to continue, the line is tried as a
    // field of its own.
    if ((line.startsWith(' ') || line.startsWith('\t')) && !fields.empty()) {
        // Joined by one space, so that a value stays trimmed whatever was empty.
        QByteArray& value = fields.back().second;
        const QByteArrayView more = line.trimmed();
        if (!value.isEmpty() && !more.isEmpty())
            value += ' ';
        value += more;
    } else if (const qsizetype colon = line.indexOf(':'); colon >= 0) {
        // A line of white space before its colon names no field either.
        if (const QByteArrayView name = line.first(colon).trimmed(); !name.isEmpty())
            fields.emplace_back(name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray());
    }
}

std::optional<QByteArray> UrlResponseHead::field(const QByteArray& name) const
{
    for (const auto& [fieldName, value] : fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            return value.trimmed();
    }
    return std::nullopt;
}

std::optional<qint64> UrlResponseHead::declaredLength() const
{
    // With a transfer coding, whatever its value, the length does not come from Content-Length.
    if (field("Transfer-Encoding"))
        return std::nullopt;
    const auto length = field("Content-Length");
    // Any 18 digits fit in qint64, whose maximum has 19, so the conversion cannot overflow.
    if (!length || length->isEmpty() || length->size() > 18)
        return std::nullopt;
    for (char digit : *length) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
    }
    return length->toLongLong();
}

std::optional<QString> UrlResponseHead::mimeType() const
{
    const auto contentType = field("Content-Type");
    if (!contentType)
        return std::nullopt;
    const QString type = QString::fromLatin1(contentType->split(';').first()).trimmed().toLower();
    if (type.isEmpty())
        return std::nullopt;
    return type;
}

std::optional<QString> UrlResponseHead::charset() const
{
    const auto contentType = field("Content-Type");
    if (!contentType)
        return std::nullopt;
    const QList<QByteArray> parts = contentType->split(';');
    // Part 0 is the MIME type itself. From text/html; charset="UTF-8" the result is UTF-8, its
    // case kept.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals < 0 || parts[i].left(equals).trimmed().toLower() != "charset")
            continue;
        QString value = QString::fromLatin1(parts[i].mid(equals + 1)).trimmed();
        if (value.startsWith(u'"'))
            value.remove(0, 1);
        if (value.endsWith(u'"'))
            value.chop(1);
        return value;
    }
    return std::nullopt;
}

}  // namespace pellora
