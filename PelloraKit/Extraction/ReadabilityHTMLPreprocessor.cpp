/*
 * Cuts style elements and non-JSON-LD scripts out of a page by walking its bytes once and copying
 * the stretches between the cuts. At each "<" the scanner tries a comment, a CDATA section, a
 * declaration and then a tag, and moves its cursor past whatever it recognised. For an element
 * with raw text it looks for the matching end tag first, so that markup-like text inside is not
 * taken for tags. A stack of open svg and math elements decides whether CDATA counts and whether
 * anything may be removed.
 */
#include "PelloraKit/Extraction/ReadabilityHTMLPreprocessor.h"

#include "platform/foundation/Text.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <vector>

namespace pellora {

namespace {

bool isWhitespace(char byte)
{
    return byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r' || byte == ' ';
}

bool isAsciiLetter(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Bytes of a multi-byte UTF-8 sequence lie outside A to Z and pass through unchanged.
char asciiLower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : byte;
}

// Works on UTF-8 because the bytes it looks for are ASCII, which never occur inside a multi-byte
// sequence, so a cut cannot split a character. An instance serves one run, since the cursor and
// the output are not reset.
class Scanner {
public:
    explicit Scanner(QByteArray bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}

    QString run();

private:
    struct Tag {
        QString name;
        bool closing = false;
        // The index just past the closing ">", or the input size when the tag is unterminated.
        qsizetype end = 0;
        // The value of the first type attribute: absent without the attribute, empty when it has
        // no value.
        std::optional<QString> type;
        bool selfClosing = false;
    };

    char at(qsizetype index) const { return bytes_[index]; }
    // The bytes at `index` equal `text` (letters compared ASCII case-insensitively).
    bool matchesAt(qsizetype index, QByteArrayView text) const
    {
        if (index < 0 || size_ - index < text.size())
            return false;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (asciiLower(at(index + i)) != asciiLower(text[i]))
                return false;
        return true;
    }
    // A miss is reported as the input size rather than -1, so callers can treat it as running to
    // the end.
    qsizetype find(QByteArrayView text, qsizetype from) const
    {
        const qsizetype found = bytes_.indexOf(text, from);
        return found < 0 ? size_ : found;
    }
    QString decoded(qsizetype from, qsizetype to) const
    {
        return QString::fromUtf8(bytes_.constData() + from, to - from);
    }

    std::optional<qsizetype> skipComment(qsizetype at) const;
    std::optional<qsizetype> skipCdata(qsizetype at) const;
    std::optional<qsizetype> skipDeclaration(qsizetype at) const;
    std::optional<Tag> readTag(qsizetype at) const;
    qsizetype rawTextEnd(const QString& name, qsizetype from) const;
    bool isClosingTagFor(qsizetype at, QByteArrayView name) const;
    void remove(qsizetype from, qsizetype to);

    QByteArray bytes_;
    qsizetype size_;
    qsizetype cursor_ = 0;
    // Input before this index has been either copied to output_ or cut; it moves forward only when
    // something is removed.
    qsizetype copiedThrough_ = 0;
    QByteArray output_;
    std::vector<QString> foreignRoots_;
};

bool isRawTextElement(const QString& name)
{
    static const QString names[] = {
        QStringLiteral("script"), QStringLiteral("style"),  QStringLiteral("title"),   QStringLiteral("textarea"),
        QStringLiteral("xmp"),    QStringLiteral("iframe"), QStringLiteral("noembed"), QStringLiteral("noframes"),
    };
    for (const QString& candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// A character reference cannot be judged here: the script checks the decoded value again.
bool isJsonLdType(const std::optional<QString>& type)
{
    // A script without a type is ordinary script, so it does not count as JSON-LD.
    if (!type)
        return false;
    if (type->contains(QLatin1Char('&')))
        return true;
    // Parameters are dropped before comparing: "Application/LD+JSON; charset=utf-8" becomes
    // "application/ld+json". Without a ";" indexOf gives -1, for which left returns the whole
    // view.
    const QString essence = Text::trimmed(QStringView(*type).left(type->indexOf(QLatin1Char(';')))).toLower();
    return essence == QLatin1String("application/ld+json");
}

QString Scanner::run()
{
    while (cursor_ < size_) {
        if (at(cursor_) != '<') {
            ++cursor_;
            continue;
        }
        const qsizetype start = cursor_;
        // Comments and CDATA sections must be tried before declarations: they also start with
        // "<!", and a declaration would end at the first ">" inside them.
        if (auto next = skipComment(start)) {
            cursor_ = *next;
            continue;
        }
        if (auto next = skipCdata(start)) {
            cursor_ = *next;
            continue;
        }
        if (auto next = skipDeclaration(start)) {
            cursor_ = *next;
            continue;
        }
        const std::optional<Tag> tag = readTag(start);
        if (!tag) {
            // A "<" that starts no tag, as in "a < b", is plain text, so only that byte is passed.
            ++cursor_;
            continue;
        }
        if (tag->name == QLatin1String("svg") || tag->name == QLatin1String("math")) {
            // A self-closing root has no content and is not pushed. A closing tag pops only when
            // it matches the innermost root, so a stray one leaves the stack as it is.
            if (!tag->closing && !tag->selfClosing)
                foreignRoots_.push_back(tag->name);
            else if (tag->closing && !foreignRoots_.empty() && foreignRoots_.back() == tag->name)
                foreignRoots_.pop_back();
            cursor_ = tag->end;
        } else if (tag->closing) {
            cursor_ = tag->end;
        } else if (tag->name == QLatin1String("plaintext")) {
            break;
        } else if (isRawTextElement(tag->name)) {
            const qsizetype end = rawTextEnd(tag->name, tag->end);
            if (foreignRoots_.empty()) {
                if (tag->name == QLatin1String("style")
                    || (tag->name == QLatin1String("script") && !isJsonLdType(tag->type)))
                    remove(start, end);
            }
            cursor_ = end;
        } else {
            cursor_ = tag->end;
        }
    }
    // Copies what follows the last cut, which is the whole input when nothing was removed.
    output_.append(bytes_.constData() + copiedThrough_, size_ - copiedThrough_);
    return QString::fromUtf8(output_);
}

std::optional<qsizetype> Scanner::skipComment(qsizetype start) const
{
    if (size_ - start < 4 || !matchesAt(start + 1, "!--"))
        return std::nullopt;
    const qsizetype body = start + 4;
    // "<!-->" and "<!--->" are complete, empty comments. Searching on for "-->" would swallow the
    // content after them.
    if (body < size_ && at(body) == '>')
        return start + 5;
    if (body + 1 < size_ && at(body) == '-' && at(body + 1) == '>')
        return start + 6;
    for (qsizetype i = body; i < size_; ++i) {
        if (matchesAt(i, "-->"))
            return i + 3;
        if (matchesAt(i, "--!>"))
            return i + 4;
    }
    return size_;
}

std::optional<qsizetype> Scanner::skipCdata(qsizetype start) const
{
    // Outside svg and math the same text falls through to skipDeclaration and ends at the first
    // ">".
    if (foreignRoots_.empty() || !matchesAt(start, "<![CDATA["))
        return std::nullopt;
    const qsizetype close = find("]]>", start + 9);
    return close == size_ ? size_ : close + 3;
}

std::optional<qsizetype> Scanner::skipDeclaration(qsizetype start) const
{
    if (size_ - start < 2 || (at(start + 1) != '!' && at(start + 1) != '?'))
        return std::nullopt;
    const qsizetype close = find(">", start);
    return close == size_ ? size_ : close + 1;
}

// Reads an opening or closing tag at a "<", or gives nothing when no ASCII letter follows the "<"
// or "</". Attributes are parsed in full even though only type is kept, because a ">" inside a
// quoted value must not end the tag.
std::optional<Scanner::Tag> Scanner::readTag(qsizetype start) const
{
    qsizetype p = start + 1;
    if (p >= size_)
        return std::nullopt;
    Tag tag;
    if (at(p) == '/') {
        tag.closing = true;
        ++p;
    }
    if (p >= size_ || !isAsciiLetter(at(p)))
        return std::nullopt;
    const qsizetype nameStart = p;
    // Only whitespace, "/" or ">" ends the name, so "<a<b>" is one tag named "a<b".
    while (p < size_ && !isWhitespace(at(p)) && at(p) != '/' && at(p) != '>')
        ++p;
    tag.name = decoded(nameStart, p).toLower();
    tag.end = size_;
    while (p < size_) {
        const char byte = at(p);
        if (byte == '>') {
            tag.end = p + 1;
            break;
        }
        if (isWhitespace(byte)) {
            ++p;
            continue;
        }
        if (byte == '/') {
            if (p + 1 < size_ && at(p + 1) == '>')
                tag.selfClosing = true;
            ++p;
            continue;
        }
        const qsizetype attributeStart = p;
        // May stop at once on a leading "=". The branch below then consumes that "=", so the outer
        // loop still advances.
        while (p < size_ && !isWhitespace(at(p)) && at(p) != '/' && at(p) != '=' && at(p) != '>')
            ++p;
        const bool isType = decoded(attributeStart, p).toLower() == QLatin1String("type");
        while (p < size_ && isWhitespace(at(p)))
            ++p;
        QString value;
        if (p < size_ && at(p) == '=') {
            ++p;
            while (p < size_ && isWhitespace(at(p)))
                ++p;
            if (p < size_ && (at(p) == '"' || at(p) == '\'')) {
                const char quote = at(p);
                const qsizetype valueStart = ++p;
                // With no closing quote this reaches the end of the input, and tag.end keeps the
                // input size set earlier.
                while (p < size_ && at(p) != quote)
                    ++p;
                value = decoded(valueStart, p);
                if (p < size_)
                    ++p;
            } else {
                const qsizetype valueStart = p;
                // A "/" belongs to an unquoted value, so "<svg a=b/>" is not self-closing.
                while (p < size_ && !isWhitespace(at(p)) && at(p) != '>')
                    ++p;
                value = decoded(valueStart, p);
            }
        }
        // The first type attribute wins; later duplicates are ignored.
        if (isType && !tag.type)
            tag.type = value;
    }
    return tag;
}

bool Scanner::isClosingTagFor(qsizetype index, QByteArrayView name) const
{
    if (!matchesAt(index, "</") || !matchesAt(index + 2, name))
        return false;
    // A delimiter must follow the name, so "</scripts>" does not close a script, nor does a
    // "</script" cut off by the end of the input.
    const qsizetype after = index + 2 + name.size();
    return after < size_ && (isWhitespace(at(after)) || at(after) == '/' || at(after) == '>');
}

// Returns the index just past the end tag that closes the element, or the input size without one.
// Scripts need two extra states: after "<!--" the text is escaped, and a "<script" inside that
// makes it double-escaped. In "<!--<script></script></script>" the first end tag only leaves the
// inner state, and the second one ends the element.
qsizetype Scanner::rawTextEnd(const QString& name, qsizetype from) const
{
    const QByteArray ascii = name.toUtf8();
    const QByteArrayView nameBytes(ascii);
    const bool script = name == QLatin1String("script");
    bool escaped = false;
    bool doubleEscaped = false;
    qsizetype i = from;
    while (i < size_) {
        const char byte = at(i);
        if (byte == '-' && script) {
            if (matchesAt(i, "-->")) {
                escaped = false;
                doubleEscaped = false;
                i += 3;
            } else {
                ++i;
            }
            continue;
        }
        if (byte != '<') {
            ++i;
            continue;
        }
        if (script && matchesAt(i, "<!--")) {
            escaped = true;
            i += 4;
            while (matchesAt(i, "<!--"))
                i += 4;
            if (i >= size_)
                return size_;
            // A "-" or "<" is left for the main loop, since it may begin "-->" or a tag.
            if (at(i) != '-' && at(i) != '<')
                ++i;
            continue;
        }
        if (isClosingTagFor(i, nameBytes)) {
            if (script && doubleEscaped) {
                doubleEscaped = false;
                i += 2 + nameBytes.size();
                continue;
            }
            // Reads the whole end tag, so whitespace or attributes before its ">" are included in
            // the element.
            const std::optional<Tag> closing = readTag(i);
            return closing ? closing->end : size_;
        }
        if (script && escaped && !doubleEscaped && matchesAt(i, "<script") && i + 7 < size_
            && (isWhitespace(at(i + 7)) || at(i + 7) == '/' || at(i + 7) == '>')) {
            doubleEscaped = true;
            i += 7;
            continue;
        }
        ++i;
    }
    return size_;
}

// Ranges must come in ascending order without overlap, which the forward-moving cursor in run
// ensures.
void Scanner::remove(qsizetype from, qsizetype to)
{
    output_.append(bytes_.constData() + copiedThrough_, from - copiedThrough_);
    copiedThrough_ = to;
}

}  // namespace

QString ReadabilityHTMLPreprocessor::preprocess(const QString& html)
{
    return Scanner(html.toUtf8()).run();
}

}  // namespace pellora
