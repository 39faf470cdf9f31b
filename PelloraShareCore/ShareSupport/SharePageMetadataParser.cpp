/*
 * Reads what a page announces about itself from its HTML text. decodeHTML turns bytes into text,
 * using the given encoding name or else one found in the page. parse then cuts the text to its
 * head, gathers the meta and link tags into maps with lower-case keys, and picks each field by a
 * fixed order of keys. The scanning helpers pass views into the text they are given, so that text
 * must outlive their results; values put into the maps are copies.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadataParser.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/TextEncoding.h"

#include <QRegularExpression>
#include <QStringList>
#include <array>
#include <map>
#include <unicode/uchar.h>
#include <vector>

namespace pellora {

namespace {

using Attributes = std::map<QString, QString>;

// Shared by both patterns below: tag and attribute names match in either letter case, and "\b" and
// "\s" follow Unicode.
constexpr auto patternOptions
    = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// Compiled on the first call and reused. Matches both charset="utf-8" and the older
// content="text/html; charset=euc-jp", because anything but ">" may stand before the word charset.
const QRegularExpression& metaCharsetExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("<meta\\b[^>]*charset\\s*=\\s*[\"']?\\s*([-a-zA-Z0-9_.:]+)"), patternOptions);
    return expression;
}

// Group 1 is the part between "&" and ";", such as #x41, #65 or amp. The semicolon is required, so
// a bare "&amp" stays plain text.
const QRegularExpression& characterReferenceExpression()
{
    static const QRegularExpression expression(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z][a-zA-Z0-9]*);"),
                                               patternOptions);
    return expression;
}

struct NamedEntity {
    const char16_t* name;
    char16_t character;
};

// decodeEntity compares these names exactly, so "&AMP;" matches the pattern but is left as
// written.
constexpr std::array<NamedEntity, 21> namedEntities{{
    {u"amp", 0x0026},   {u"lt", 0x003C},     {u"gt", 0x003E},    {u"quot", 0x0022},   {u"apos", 0x0027},
    {u"nbsp", 0x00A0},  {u"hellip", 0x2026}, {u"mdash", 0x2014}, {u"ndash", 0x2013},  {u"lsquo", 0x2018},
    {u"rsquo", 0x2019}, {u"ldquo", 0x201C},  {u"rdquo", 0x201D}, {u"copy", 0x00A9},   {u"reg", 0x00AE},
    {u"trade", 0x2122}, {u"laquo", 0x00AB},  {u"raquo", 0x00BB}, {u"middot", 0x00B7}, {u"bull", 0x2022},
    {u"yen", 0x00A5},
}};

// The code point at an index, which must lie inside the text. A surrogate pair is joined; an
// unpaired surrogate is returned as its own value.
char32_t scalarAt(QStringView text, qsizetype at)
{
    const QChar c = text[at];
    if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[at + 1]);
    return c.unicode();
}

// A word character as the patterns' "\b" sees it with Unicode properties: letters, digits, "_".
bool isWordScalar(char32_t scalar)
{
    return scalar == U'_' || QChar::isLetterOrNumber(scalar);
}

// One UTF-16 unit is enough, as no Unicode white space lies outside the basic plane. The no-break
// space counts too, so a decoded "&nbsp;" is later folded like any other space.
bool isSpace(QChar c)
{
    return u_isUWhiteSpace(UChar32(c.unicode()));
}

bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || u == u':';
}

bool isNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.';
}

// The first `opener` (ignoring case) at or after `from` that ends at a word boundary; -1 when none.
qsizetype findOpener(QStringView text, QStringView opener, qsizetype from)
{
    for (qsizetype at = text.indexOf(opener, from, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(opener, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + opener.size();
        // "<meta" is refused in "<metadata>" because a letter follows, and accepted before a
        // space, "/" or ">". The end of the text also counts as a boundary.
        if (end >= text.size() || !isWordScalar(scalarAt(text, end)))
            return at;
    }
    return -1;
}

// What "<tag\b([^>]*)>" captures, match by match. An opener without a ">" after it ends the scan:
// no later opener can be closed either, so nothing is scanned twice.
std::vector<QStringView> tagBodies(QStringView head, QStringView opener)
{
    std::vector<QStringView> bodies;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findOpener(head, opener, from);
        if (at < 0)
            break;
        const qsizetype start = at + opener.size();
        const qsizetype close = head.indexOf(u'>', start);
        if (close < 0)
            break;
        bodies.push_back(head.mid(start, close - start));
        // Continues behind the ">" just used, so bodies never overlap.
        from = close + 1;
    }
    return bodies;
}

// The matches of name\s*=\s*("…"|'…'|unquoted), left to right. A start that fails fails for every
// later start inside the same name, so the scan goes on after the name: linear in the tag.
Attributes attributes(QStringView tag)
{
    // For the tag body property="og:title" content=Hi the result is property with og:title and
    // content with Hi.
    Attributes found;
    const qsizetype size = tag.size();
    qsizetype at = 0;
    while (at < size) {
        if (!isNameStart(tag[at])) {
            ++at;
            continue;
        }
        qsizetype nameEnd = at + 1;
        while (nameEnd < size && isNameCharacter(tag[nameEnd]))
            ++nameEnd;
        qsizetype cursor = nameEnd;
        while (cursor < size && isSpace(tag[cursor]))
            ++cursor;
        std::optional<QStringView> value;
        // Stays at the name's end unless a value is found. A name without one, such as async,
        // therefore does not swallow the attribute after it.
        qsizetype matchEnd = nameEnd;
        if (cursor < size && tag[cursor] == u'=') {
            ++cursor;
            while (cursor < size && isSpace(tag[cursor]))
                ++cursor;
            if (cursor < size && (tag[cursor] == u'"' || tag[cursor] == u'\'')) {
                // Only the same quote character closes the value, so an apostrophe may stand
                // inside double quotes. Without a closing quote there is no value, and the scan
                // goes on behind the name.
                const qsizetype close = tag.indexOf(tag[cursor], cursor + 1);
                if (close >= 0) {
                    value = tag.mid(cursor + 1, close - cursor - 1);
                    matchEnd = close + 1;
                }
            } else {
                // An unquoted value runs to white space, a quote or ">", and so keeps slashes, as
                // in href=/a/b. A length of zero counts as no value.
                qsizetype end = cursor;
                while (end < size && !isSpace(tag[end]) && tag[end] != u'"' && tag[end] != u'\'' && tag[end] != u'>')
                    ++end;
                if (end > cursor) {
                    value = tag.mid(cursor, end - cursor);
                    matchEnd = end;
                }
            }
        }
        // Keys are lower-cased for the lookups in attribute(). emplace does not overwrite, so the
        // first of two equal names in a tag wins.
        if (value)
            found.emplace(tag.mid(at, nameEnd - at).toString().toLower(), value->toString());
        at = matchEnd;
    }
    return found;
}

// The name must be given in lower case, as the map's keys are.
std::optional<QString> attribute(const Attributes& attributes, const char* name)
{
    const auto found = attributes.find(QString::fromLatin1(name));
    if (found == attributes.end())
        return std::nullopt;
    return found->second;
}

// Maps each meta key to its decoded content. A tag is filed under property, else name, else
// itemprop, and a tag without content is skipped. The first tag for a key wins, even with an empty
// content.
std::map<QString, QString> metaValues(QStringView head)
{
    std::map<QString, QString> values;
    for (QStringView body : tagBodies(head, u"<meta")) {
        const Attributes found = attributes(body);
        const auto content = attribute(found, "content");
        if (!content)
            continue;
        auto key = attribute(found, "property");
        if (!key)
            key = attribute(found, "name");
        if (!key)
            key = attribute(found, "itemprop");
        if (!key)
            continue;
        const QString lowered = key->toLower();
        if (lowered.isEmpty() || values.contains(lowered))
            continue;
        values.emplace(lowered, SharePageMetadataParser::decodeEntities(*content));
    }
    return values;
}

// Maps each link relation to its decoded address, the first link for a relation winning.
std::map<QString, QString> linkValues(QStringView head)
{
    std::map<QString, QString> values;
    for (QStringView body : tagBodies(head, u"<link")) {
        const Attributes found = attributes(body);
        const auto href = attribute(found, "href");
        const auto rel = attribute(found, "rel");
        if (!href || !rel)
            continue;
        // rel may list several relations: "shortcut icon" files the same address under shortcut
        // and under icon.
        for (const QString& relation : rel->toLower().split(u' ', Qt::SkipEmptyParts)) {
            if (!values.contains(relation))
                values.emplace(relation, SharePageMetadataParser::decodeEntities(*href));
        }
    }
    return values;
}

// Group 1 of "<title\b[^>]*>([\s\S]*?)</title\s*>"'s first match. Only the first opener can match:
// a later one closes at the same or a later ">", and no closer follows that when none follows the
// first.
std::optional<QString> titleElement(QStringView head)
{
    const qsizetype at = findOpener(head, u"<title", 0);
    if (at < 0)
        return std::nullopt;
    // 6 is the length of "<title"; the search skips any attributes of the opening tag.
    const qsizetype open = head.indexOf(u'>', at + 6);
    if (open < 0)
        return std::nullopt;
    for (qsizetype close = head.indexOf(u"</title", open + 1, Qt::CaseInsensitive); close >= 0;
         close = head.indexOf(u"</title", close + 1, Qt::CaseInsensitive)) {
        // 7 is the length of "</title". White space may follow before the ">", but in "</titles>"
        // another character does, and the loop looks for the next closer.
        qsizetype cursor = close + 7;
        while (cursor < head.size() && isSpace(head[cursor]))
            ++cursor;
        if (cursor < head.size() && head[cursor] == u'>')
            return head.mid(open + 1, close - open - 1).toString();
    }
    return std::nullopt;
}

// Limits the scans to the text before "</head", or before "<body" when there is no "</head", or
// else to all of it. The returned view may point into storage, so the caller must keep storage
// alive as long as the view.
QStringView headSection(QStringView text, QString& storage)
{
    QStringView kept = text;
    // A UTF-16 text no longer than the limit holds no more characters than that.
    if (text.size() > SharePageMetadataParser::maximumHTMLCharacters) {
        // Cut by graphemes, so a character made of several code units is not split. Only texts
        // over the limit pay for this copy.
        storage = Text::prefixGraphemes(text, SharePageMetadataParser::maximumHTMLCharacters);
        kept = storage;
    }
    if (const qsizetype end = kept.indexOf(u"</head", 0, Qt::CaseInsensitive); end >= 0)
        return kept.left(end);
    if (const qsizetype end = kept.indexOf(u"<body", 0, Qt::CaseInsensitive); end >= 0)
        return kept.left(end);
    return kept;
}

// Takes a reference without its "&" and ";". None means the reference has no character here, and
// decodeEntities then keeps it as written.
std::optional<QString> decodeEntity(QStringView body)
{
    if (body.startsWith(u'#')) {
        // The pattern ignores case, so "&#X41;" arrives here as well as "&#x41;".
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const QStringView digits = body.mid(hex ? 2 : 1);
        quint64 value = 0;
        for (QChar digit : digits) {
            const char16_t u = digit.unicode();
            // Relies on ASCII order, digits before capitals before small letters, and on the
            // pattern having let through valid digits only. For #x41 the value goes 4, then 4 * 16
            // + 1 = 65, which is "A".
            const int d = u >= u'a' ? u - u'a' + 10 : u >= u'A' ? u - u'A' + 10 : u - u'0';
            value = value * (hex ? 16 : 10) + quint64(d);
            // Checked after each digit, so a long run of digits cannot overflow: the value before
            // a step is below 2^32, and times 16 it still fits 64 bits.
            if (value > 0xFFFF'FFFFULL)
                return std::nullopt;
        }
        // Surrogates and values above 0x10FFFF are not Unicode scalars and cannot be turned into
        // text.
        if (digits.isEmpty() || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        const char32_t scalar = char32_t(value);
        return QString::fromUcs4(&scalar, 1);
    }
    for (const NamedEntity& entity : namedEntities) {
        if (body == QStringView(entity.name))
            return QString(QChar(entity.character));
    }
    return std::nullopt;
}

// UTF-8 is kept apart because decodeHTML handles it without a TextEncoding; in the pair below the
// encoding is set only for other.
enum class Charset { utf8, other };

// The encoding a charset name stands for; none when nothing here converts it.
std::optional<std::pair<Charset, std::optional<TextEncoding>>> encodingForCharset(const QString& name)
{
    const QString key = Text::trimmed(name).toLower();
    if (key == u"utf-8" || key == u"utf8")
        return std::pair{Charset::utf8, std::optional<TextEncoding>()};
    // All these labels share one converter, as do the EUC-JP spellings below. Any other non-empty
    // name is handed to TextEncoding unchanged apart from trimming and lower case.
    static const QStringList shiftJIS{
        QStringLiteral("shift_jis"),   QStringLiteral("shift-jis"), QStringLiteral("sjis"), QStringLiteral("x-sjis"),
        QStringLiteral("windows-31j"), QStringLiteral("cp932"),     QStringLiteral("ms932")};
    std::optional<TextEncoding> encoding;
    if (shiftJIS.contains(key))
        encoding = TextEncoding::fromName(u"Shift_JIS");
    else if (key == u"euc-jp" || key == u"eucjp" || key == u"x-euc-jp")
        encoding = TextEncoding::fromName(u"EUC-JP");
    else if (key == u"iso-2022-jp")
        encoding = TextEncoding::fromName(u"ISO-2022-JP");
    else if (!key.isEmpty())
        encoding = TextEncoding::fromName(key);
    if (!encoding)
        return std::nullopt;
    // Another name that resolves to UTF-8 takes the same path as the two spellings tested above.
    if (*encoding == TextEncoding::utf8())
        return std::pair{Charset::utf8, std::optional<TextEncoding>()};
    return std::pair{Charset::other, encoding};
}

}  // namespace

// The declaration itself is ASCII, so reading the bytes as UTF-8 finds it in any ASCII-compatible
// encoding; bytes that are not valid UTF-8 become replacement characters around it. Only the first
// charsetSniffBytes bytes are looked at.
std::optional<QString> SharePageMetadataParser::sniffedCharset(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes.left(charsetSniffBytes));
    const QRegularExpressionMatch match = metaCharsetExpression().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// A given name takes precedence, and the page is searched only when there is none. An unknown name
// or a failed conversion ends in UTF-8, where malformed bytes become replacement characters, so
// there is always a text.
QString SharePageMetadataParser::decodeHTML(const QByteArray& bytes, const std::optional<QString>& textEncodingName)
{
    const std::optional<QString> name = textEncodingName ? textEncodingName : sniffedCharset(bytes);
    if (name) {
        if (const auto encoding = encodingForCharset(*name); encoding && encoding->first == Charset::other) {
            if (auto decoded = encoding->second->decode(bytes))
                return *decoded;
        }
    }
    return QString::fromUtf8(bytes);
}

// Decodes in a single pass and does not read its own output again: "&amp;lt;" gives "&lt;", not
// "<".
QString SharePageMetadataParser::decodeEntities(const QString& text)
{
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    // The end of the input already written; the text between two references is copied from here.
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = characterReferenceExpression().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        if (const auto decoded = decodeEntity(match.capturedView(1)))
            out += *decoded;
        else
            out += match.capturedView();
        copied = match.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

// Folds each run of white space to one space and drops it at both ends, so " A \n B " gives "A B".
// None when nothing else is left.
std::optional<QString> SharePageMetadataParser::normalizedText(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString out;
    out.reserve(text->size());
    bool pendingSpace = false;
    for (QChar c : *text) {
        if (isSpace(c)) {
            // Only noted here and written before the next visible character, which is why trailing
            // white space never reaches the result. With out still empty, leading white space is
            // dropped.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace)
            out += u' ';
        pendingSpace = false;
        out += c;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Gives an absolute web address or none. A relative "/a.png" is resolved against the page's
// address, while a reference with another scheme, such as data:, is refused by the last test.
std::optional<QString> SharePageMetadataParser::resolvedWebURLString(const std::optional<QString>& text,
                                                                     const QString& baseURL)
{
    const auto normalized = normalizedText(text);
    if (!normalized)
        return std::nullopt;
    const auto reference = UrlComponents::parse(*normalized);
    if (!reference)
        return std::nullopt;
    // An absolute reference is kept as written; a relative one is resolved by RFC 3986.
    const std::optional<QString> absolute
        = reference->scheme ? std::optional<QString>(*normalized) : UrlComponents::resolve(*normalized, baseURL);
    if (!absolute)
        return std::nullopt;
    const auto parsed = UrlComponents::parse(*absolute);
    const QString scheme = parsed && parsed->scheme ? parsed->scheme->toLower() : QString();
    // When parsing failed, scheme is empty and the first condition already returns, so parsed is
    // dereferenced only when it holds a value.
    if ((scheme != u"http" && scheme != u"https") || !parsed->hasNonEmptyHost())
        return std::nullopt;
    return absolute;
}

std::optional<SharePageMetadata> SharePageMetadataParser::parse(QStringView html, const QString& baseURL)
{
    // Declared before head, which may be a view into it.
    QString storage;
    const QStringView head = headSection(html, storage);
    const auto meta = metaValues(head);
    const auto links = linkValues(head);
    // The first key present in the map wins, whatever its value, so the order in each list below
    // is the order of preference.
    const auto first = [&](std::initializer_list<const char*> keys,
                           const std::map<QString, QString>& map) -> std::optional<QString> {
        for (const char* key : keys) {
            if (const auto found = map.find(QString::fromLatin1(key)); found != map.end())
                return found->second;
        }
        return std::nullopt;
    };

    SharePageMetadata metadata;
    metadata.title = normalizedText(first({"og:title", "twitter:title"}, meta));
    if (!metadata.title) {
        // The title element is raw page text and needs its references decoded here; the map values
        // were decoded when they were gathered. It is also reached when the chosen meta title is
        // blank.
        if (const auto element = titleElement(head))
            metadata.title = normalizedText(decodeEntities(*element));
    }
    metadata.pageDescription = normalizedText(first({"og:description", "twitter:description", "description"}, meta));
    metadata.siteName = normalizedText(first({"og:site_name"}, meta));
    metadata.imageURLString = resolvedWebURLString(
        first({"og:image:secure_url", "og:image", "og:image:url", "twitter:image", "twitter:image:src"}, meta),
        baseURL);
    // og:url goes before the canonical link, which is consulted only when no og:url was gathered.
    auto canonical = first({"og:url"}, meta);
    if (!canonical)
        canonical = first({"canonical"}, links);
    metadata.canonicalURLString = resolvedWebURLString(canonical, baseURL);
    metadata.publishedTime = normalizedText(first({"article:published_time"}, meta));
    // A page with only a site name, canonical address or time yields nothing.
    if (metadata.isEmpty())
        return std::nullopt;
    return metadata;
}

}  // namespace pellora
