/*
 * Builds a comparison key for an address by splitting it with one regular expression, normalizing
 * the parts separately and joining them again. Queries go through decoding, filtering, sorting and
 * re-encoding, so different spellings of the same item end up alike. Whenever a step that must
 * succeed fails, the whole trimmed input is returned, never a half-normalized address.
 */
#include "PelloraShareCore/BookmarkURLIdentity.h"

#include "platform/foundation/Text.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <optional>

namespace pellora::BookmarkURLIdentity {

namespace {

// Entries must be lower case, since normalize looks up the lower-cased name. The "utm_" family is
// matched by prefix there and needs no entry.
const QSet<QString>& trackingParameters()
{
    static const QSet<QString> names{
        "fbclid", "gclid", "gbraid", "wbraid", "dclid", "msclkid", "twclid", "ttclid", "yclid",
        "ybclid", "mc_eid", "mc_cid", "igshid", "_ga", "_gl", "_hsenc", "_hsmi",
    };
    return names;
}

bool isUnreserved(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-'
        || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelimiter(char16_t c)
{
    return QStringView(u"!$&'()*+,;=").contains(QChar(c));
}

// The characters RFC 3986 allows anywhere in an address, escapes and delimiters included. Text
// with anything else (spaces, raw non-ASCII) does not parse.
bool isAddressCharacter(char16_t c)
{
    return isUnreserved(c) || isSubDelimiter(c) || QStringView(u":/?#[]@%").contains(QChar(c));
}

// Percent-decoding as UTF-8; absent for a malformed escape or bytes that are not UTF-8.
std::optional<QString> percentDecoded(QStringView text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'%') {
            // Lossless, because normalize has already turned away text with non-ASCII characters.
            // A "+" stays a plus and is not read as a space.
            bytes += c.toLatin1();
            continue;
        }
        // Both hex digits must be there: in "a%4" the escape starts at 1 and 1 + 2 reaches the
        // size 3, so it is malformed.
        if (i + 2 >= text.size())
            return std::nullopt;
        bool ok = false;
        const int value = text.mid(i + 1, 2).toInt(&ok, 16);
        // toInt accepts a sign, so "%+4" would otherwise pass as the value 4.
        if (!ok || text[i + 1] == u'+' || text[i + 1] == u'-')
            return std::nullopt;
        bytes += char(value);
        i += 2;
    }
    QString decoded = QString::fromUtf8(bytes);
    // fromUtf8 does not fail on bad bytes but puts U+FFFD in their place, so that character means
    // failure unless its own UTF-8 bytes are in the input.
    if (decoded.contains(QChar::ReplacementCharacter) && !bytes.contains("\xEF\xBF\xBD"))
        return std::nullopt;
    return decoded;
}

template <class Allowed>
QString percentEncoded(const QString& text, Allowed allowed)
{
    QString encoded;
    const QByteArray bytes = text.toUtf8();
    for (const char byte : bytes) {
        const auto c = char16_t(static_cast<unsigned char>(byte));
        // Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é" gives
        // "%C3%A9". Upper-case digits make "%c3" and "%C3" come out the same.
        if (c < 0x80 && allowed(c))
            encoded += QChar(c);
        else
            encoded += QStringLiteral("%%1").arg(int(static_cast<unsigned char>(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

bool pathAllowed(char16_t c)
{
    return isUnreserved(c) || isSubDelimiter(c) || c == u':' || c == u'@' || c == u'/';
}

// What a query item may hold unescaped: the query set without the item separators.
bool queryItemAllowed(char16_t c, bool isName)
{
    // These would be read as separators if left bare. "=" matters only in a name, as the split
    // takes the first one: the name "a=b" must be written "a%3Db", while a value may hold "=".
    if (c == u'&' || c == u'#' || (isName && c == u'='))
        return false;
    return pathAllowed(c) || c == u'?';
}

// An absent value and an empty one are kept apart, so "a" and "a=" are written back as they came.
struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// Absent when any name or value fails to decode; an empty query gives an empty list, which makes
// normalize drop the bare "?".
std::optional<QList<QueryItem>> queryItems(const QString& query)
{
    QList<QueryItem> items;
    if (query.isEmpty())
        return items;
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        auto name = percentDecoded(equals < 0 ? QStringView(piece) : QStringView(piece).left(equals));
        if (!name)
            return std::nullopt;
        QueryItem item{*name, std::nullopt};
        if (equals >= 0) {
            auto value = percentDecoded(QStringView(piece).mid(equals + 1));
            if (!value)
                return std::nullopt;
            item.value = *value;
        }
        items.append(item);
    }
    return items;
}

}  // namespace

QString normalize(const QString& address)
{
    const QString trimmed = Text::trimmed(address);
    if (!std::all_of(trimmed.begin(), trimmed.end(), [](QChar c) { return isAddressCharacter(c.unicode()); }))
        return trimmed;

    // Groups: 1 scheme, 2 authority, 3 path, 4 query, 5 fragment. The fragment is matched so that
    // it stays out of the other groups, and is not used again.
    static const QRegularExpression pattern(QStringLiteral("^(?:([A-Za-z][A-Za-z0-9+.-]*):)?(?://([^/?#]*))?([^?#]*)(?:\\?([^#]*))?(?:#(.*))?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(trimmed);
    // Without "//" there is no authority, as in "mailto:a@b". The scheme may be missing:
    // "//host/a" goes on and keeps its leading slashes.
    if (!match.hasMatch() || !match.hasCaptured(2))
        return trimmed;

    const QString scheme = match.captured(1);
    QString authority = match.captured(2);
    QString path = match.captured(3);
    const bool hasQuery = match.hasCaptured(4);
    const QString query = match.captured(4);

    // The host sits between the user info and the port; an IP literal keeps its brackets.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    // Keeps the "@" and its letter case; only the host is lower-cased.
    const QString userInfo = at >= 0 ? authority.left(at + 1) : QString();
    QString hostAndPort = authority.mid(at + 1);
    qsizetype portStart = -1;
    // An IP literal has colons of its own, so the port is sought only after "]": "[::1]:8080" has
    // portStart 5, host "[::1]" and port ":8080".
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostAndPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return trimmed;
        if (close + 1 < hostAndPort.size()) {
            if (hostAndPort[close + 1] != u':')
                return trimmed;
            portStart = close + 1;
        }
    } else {
        portStart = hostAndPort.indexOf(QLatin1Char(':'));
    }
    const QString host = portStart >= 0 ? hostAndPort.left(portStart) : hostAndPort;
    const QString port = portStart >= 0 ? hostAndPort.mid(portStart) : QString();
    if (host.isEmpty() || !std::all_of(port.begin() + std::min<qsizetype>(1, port.size()), port.end(), [](QChar c) { return c.isDigit(); }))
        return trimmed;

    if (path.isEmpty()) {
        // One slash goes at most: "/a//" becomes "/a/", and "/" stays because of the size test. A
        // path that does not decode keeps its text.
        path = QStringLiteral("/");
    } else if (auto decoded = percentDecoded(path); decoded && decoded->size() > 1 && decoded->endsWith(QLatin1Char('/'))) {
        decoded->chop(1);
        path = percentEncoded(*decoded, pathAllowed);
    }

    QString result;
    if (!scheme.isEmpty())
        result += scheme.toLower() + QLatin1Char(':');
    result += QStringLiteral("//") + userInfo + Text::lowercased(host) + port + path;

    if (hasQuery) {
        auto items = queryItems(query);
        if (!items)
            return trimmed;
        QList<QueryItem> kept;
        for (const QueryItem& item : *items) {
            // Lower-cased for the test only, and already decoded, so "UTM_Source" and
            // "utm%5Fsource" are both dropped while kept names hold their case.
            const QString lower = Text::lowercased(item.name);
            if (!lower.startsWith(QLatin1String("utm_")) && !trackingParameters().contains(lower))
                kept.append(item);
        }
        // Ordered by name, then value: "b=2&a=3&a=1" becomes "a=1&a=3&b=2". Repeated items all
        // stay. "a" and "a=" compare equal here, so the stable sort leaves them in input order.
        std::stable_sort(kept.begin(), kept.end(), [](const QueryItem& a, const QueryItem& b) {
            if (auto byName = Text::compareNfcScalars(a.name, b.name); byName != 0)
                return byName < 0;
            return Text::compareNfcScalars(a.value.value_or(QString()), b.value.value_or(QString())) < 0;
        });
        QStringList pieces;
        for (const QueryItem& item : kept) {
            QString piece = percentEncoded(item.name, [](char16_t c) { return queryItemAllowed(c, true); });
            if (item.value)
                piece += QLatin1Char('=') + percentEncoded(*item.value, [](char16_t c) { return queryItemAllowed(c, false); });
            pieces.append(piece);
        }
        if (!pieces.isEmpty())
            result += QLatin1Char('?') + pieces.join(QLatin1Char('&'));
    }
    return result;
}

}  // namespace pellora::BookmarkURLIdentity
