/*
 * Splits an address into components, joins them again and resolves references. Parsing stores
 * substrings still percent-encoded; decoding happens only in path() and queryItems(), and their
 * setters encode again, so untouched components are written back as they were read. An optional
 * that is present but empty stands for a delimiter with nothing after it, and string() relies on
 * that difference.
 */
#include "PelloraShareCore/Links/UrlComponents.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>

#include <cstring>

namespace pellora {

namespace {

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}
bool isHex(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Runs before any splitting, so the rest of parse() can take every "%" to begin a complete escape
// and "#" to occur at most once.
bool isAcceptable(QStringView text)
{
    int hashes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
        if (QStringView(u"\"<>\\^`{|}").contains(c))
            return false;
        if (c == u'#' && ++hashes > 1)
            return false;
        // The length test comes first to keep both look-aheads in range: "a%4" is refused at i = 1
        // because 3 >= 3, while "a%41" passes on to the digit tests.
        if (c == u'%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    }
    return true;
}

bool isUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Expects decoded text and works on its UTF-8 bytes: "é" becomes "%C3%A9". A "%" is escaped like
// other reserved characters, so text that is already encoded would be encoded twice, "%20" turning
// into "%2520".
QString encode(const QString& text, const char* alsoAllowed)
{
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray bytes = text.toUtf8();
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80 && (isUnreserved(ch) || std::strchr(alsoAllowed, ch) != nullptr)) {
            out.append(QChar(ch));
        } else {
            out.append(u'%');
            out.append(QChar(hex[byte >> 4]));
            out.append(QChar(hex[byte & 0xF]));
        }
    }
    return out;
}

// "?" and "#" are missing from the path set because they would end the path when read back; "&"
// and "=" are missing from the query set because they would split an item.
constexpr const char* pathAllowed = "!$&'()*+,;=:@/";
constexpr const char* queryItemAllowed = "!$'()*,;:@/?";

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(QStringView text)
{
    if (!isAcceptable(text))
        return std::nullopt;
    UrlComponents result;
    QStringView rest = text;

    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        result.fragment = rest.mid(hash + 1).toString();
        rest = rest.left(hash);
    }
    // Only the first colon can end a scheme. In "a/b:c" the slash before it rules that out and the
    // text stays a path, whereas "h:80" reads as scheme "h" with path "80".
    if (const qsizetype colon = rest.indexOf(u':'); colon > 0 && isAlpha(rest[0])) {
        bool isScheme = true;
        for (qsizetype i = 1; i < colon && isScheme; ++i) {
            const QChar c = rest[i];
            isScheme = isAlpha(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.';
        }
        for (qsizetype i = 0; i < colon && isScheme; ++i)
            isScheme = rest[i] != u'/' && rest[i] != u'?';
        if (isScheme) {
            result.scheme = rest.left(colon).toString();
            rest = rest.mid(colon + 1);
        }
    }
    // Taken off before the authority, so that a slash inside the query cannot be mistaken for the
    // start of the path: "//h?x=/a" has host "h" and an empty path.
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        result.percentEncodedQuery = rest.mid(question + 1).toString();
        rest = rest.left(question);
    }
    if (rest.startsWith(u"//")) {
        rest = rest.mid(2);
        qsizetype end = rest.indexOf(u'/');
        if (end < 0)
            end = rest.size();
        QStringView authority = rest.left(end);
        rest = rest.mid(end);
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            result.userInfo = authority.left(at).toString();
            authority = authority.mid(at + 1);
        }
        // Colons inside brackets belong to the host: in "[::1]:80" the bracket ends at 4 and the
        // last colon is at 5, giving port "80", while in "[::1]" the last colon is at 2 and there
        // is no port. Without brackets the -1 lets any colon found count.
        const qsizetype bracketEnd = authority.startsWith(u'[') ? authority.indexOf(u']') : -1;
        if (authority.startsWith(u'[') && bracketEnd < 0)
            return std::nullopt;
        const qsizetype colon = authority.lastIndexOf(u':');
        if (colon > bracketEnd) {
            const QStringView port = authority.mid(colon + 1);
            for (const QChar c : port)
                if (!isDigit(c))
                    return std::nullopt;
            result.port = port.toString();
            authority = authority.left(colon);
        }
        // Set even when empty, as for "///a", which is how string() knows to write the "//" again.
        result.host = authority.toString();
    }
    result.percentEncodedPath = rest.toString();
    return result;
}

std::optional<QString> UrlComponents::user() const
{
    if (!userInfo)
        return std::nullopt;
    const qsizetype colon = userInfo->indexOf(u':');
    return colon < 0 ? *userInfo : userInfo->left(colon);
}

// Only the first colon separates, so "u:p:q" has password "p:q"; "u:" has an empty one and "u" has
// none. The text is returned still encoded.
std::optional<QString> UrlComponents::password() const
{
    if (!userInfo)
        return std::nullopt;
    const qsizetype colon = userInfo->indexOf(u':');
    if (colon < 0)
        return std::nullopt;
    return userInfo->mid(colon + 1);
}

std::optional<QString> UrlComponents::percentDecoded(QStringView text)
{
    if (!text.contains(u'%'))
        return text.toString();
    const QByteArray decoded = QByteArray::fromPercentEncoding(text.toUtf8());
    // Stateless makes a sequence cut off at the end an error instead of leaving it pending. The
    // decoding itself runs on conversion to QString, so hasError() has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(decoded);
    if (decoder.hasError())
        return std::nullopt;
    return result;
}

std::optional<QString> UrlComponents::path() const
{
    return percentDecoded(percentEncodedPath);
}

// Takes decoded text: "/a b%" is stored as "/a%20b%25". A slash is kept as a separator, so one
// that path() decoded from "%2F" is not escaped again.
void UrlComponents::setPath(const QString& decodedPath)
{
    percentEncodedPath = encode(decodedPath, pathAllowed);
}

std::optional<std::vector<UrlComponents::QueryItem>> UrlComponents::queryItems() const
{
    if (!percentEncodedQuery)
        return std::nullopt;
    std::vector<QueryItem> items;
    if (percentEncodedQuery->isEmpty())
        return items;
    // Splitting comes before decoding, so an escaped "&" stays inside its value: "a=1%262&b" gives
    // "a" with "1&2" and "b" without a value. Empty parts are kept as items with an empty name,
    // and "+" is not turned into a space.
    for (const QStringView part : QStringView(*percentEncodedQuery).split(u'&')) {
        const qsizetype equals = part.indexOf(u'=');
        const auto name = percentDecoded(equals < 0 ? part : part.left(equals));
        if (!name)
            return std::nullopt;
        QueryItem item{*name, std::nullopt};
        if (equals >= 0) {
            const auto value = percentDecoded(part.mid(equals + 1));
            if (!value)
                return std::nullopt;
            item.value = *value;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// An empty list leaves an empty query, which string() writes as a bare "?"; to have no query,
// reset percentEncodedQuery instead.
void UrlComponents::setQueryItems(const std::vector<QueryItem>& items)
{
    QString query;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QueryItem& item = items[i];
        if (i > 0)
            query.append(u'&');
        query.append(encode(item.name, queryItemAllowed));
        if (item.value) {
            query.append(u'=');
            query.append(encode(*item.value, queryItemAllowed));
        }
    }
    percentEncodedQuery = query;
}

std::optional<QString> UrlComponents::string() const
{
    QString out;
    if (scheme)
        out += *scheme + u':';
    if (host) {
        // Host "h" with path "a" would run together as "//ha" and read back as another host.
        if (!percentEncodedPath.isEmpty() && !percentEncodedPath.startsWith(u'/'))
            return std::nullopt;
        out += u"//";
        if (userInfo)
            out += *userInfo + u'@';
        out += *host;
        if (port)
            out += u':' + *port;
    } else if (percentEncodedPath.startsWith(u"//")) {
        // Without a host, a leading "//" would be read back as the start of an authority.
        return std::nullopt;
    }
    out += percentEncodedPath;
    if (percentEncodedQuery)
        out += u'?' + *percentEncodedQuery;
    if (fragment)
        out += u'#' + *fragment;
    return out;
}

// Moves segments from input to output, and each round shortens the input, so the loop ends. For
// "/a/b/../c" the output grows to "/a/b", ".." cuts it to "/a", and "/c" makes it "/a/c".
QString UrlComponents::removingDotSegments(QStringView path)
{
    QStringView input = path;
    QString output;
    while (!input.isEmpty()) {
        if (input.startsWith(u"../")) {
            input = input.mid(3);
        } else if (input.startsWith(u"./")) {
            input = input.mid(2);
        } else if (input.startsWith(u"/./")) {
            input = input.mid(2);
        } else if (input == u"/.") {
            input = u"/";
        } else if (input.startsWith(u"/../") || input == u"/..") {
            input = input.size() == 3 ? QStringView(u"/") : input.mid(3);
            // With no slash left in the output the index is -1, and the limit of 0 empties it:
            // surplus ".." segments at the root vanish.
            output.truncate(std::max<qsizetype>(output.lastIndexOf(u'/'), 0));
        } else if (input == u"." || input == u"..") {
            input = QStringView();
        } else {
            // The search skips a leading slash, which belongs to this segment; empty segments such
            // as those in "//" are therefore kept.
            const qsizetype next = input.indexOf(u'/', input.startsWith(u'/') ? 1 : 0);
            const qsizetype length = next < 0 ? input.size() : next;
            output += input.left(length);
            input = input.mid(length);
        }
    }
    return output;
}

// The first component the reference has, in the order scheme, host, path, query, decides how much
// is taken from the base. The base's fragment is never inherited.
std::optional<UrlComponents> UrlComponents::resolved(const UrlComponents& base) const
{
    if (!base.scheme)
        return std::nullopt;
    if (scheme) {
        UrlComponents target = *this;
        target.percentEncodedPath = removingDotSegments(percentEncodedPath);
        return target;
    }
    UrlComponents target;
    target.scheme = base.scheme;
    target.fragment = fragment;
    if (host) {
        target.userInfo = userInfo;
        target.host = host;
        target.port = port;
        target.percentEncodedPath = removingDotSegments(percentEncodedPath);
        target.percentEncodedQuery = percentEncodedQuery;
        return target;
    }
    target.userInfo = base.userInfo;
    target.host = base.host;
    target.port = base.port;
    // With base path "/a/b" and query "q", the reference "?x" gives "/a/b?x" and an empty one
    // "/a/b?q".
    if (percentEncodedPath.isEmpty()) {
        target.percentEncodedPath = base.percentEncodedPath;
        target.percentEncodedQuery = percentEncodedQuery ? percentEncodedQuery : base.percentEncodedQuery;
        return target;
    }
    target.percentEncodedQuery = percentEncodedQuery;
    if (percentEncodedPath.startsWith(u'/')) {
        target.percentEncodedPath = removingDotSegments(percentEncodedPath);
        return target;
    }
    // The reference replaces what follows the base's last slash: "/a/b" and "c" give "/a/c". After
    // an authority with an empty path a slash is put in, since string() refuses a path without one
    // there.
    QString merged;
    if (base.host && base.percentEncodedPath.isEmpty())
        merged = u'/' + percentEncodedPath;
    else
        merged = base.percentEncodedPath.left(base.percentEncodedPath.lastIndexOf(u'/') + 1) + percentEncodedPath;
    target.percentEncodedPath = removingDotSegments(merged);
    return target;
}

std::optional<QString> UrlComponents::resolve(QStringView reference, QStringView base)
{
    const auto parsedReference = parse(reference);
    const auto parsedBase = parse(base);
    if (!parsedReference || !parsedBase)
        return std::nullopt;
    const auto target = parsedReference->resolved(*parsedBase);
    return target ? target->string() : std::nullopt;
}

}  // namespace pellora
