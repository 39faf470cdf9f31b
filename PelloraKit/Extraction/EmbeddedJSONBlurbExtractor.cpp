/*
 * Searches a page's JSON scripts for a short text that can serve as its blurb. blurb walks the
 * script elements in page order, parses those that isJSONScript accepts and hands each document to
 * one Walk, which keeps the best candidate across all of them. Walk recurses through objects and
 * arrays, while judge filters each keyed string by key, length and content before ranking it. A
 * script that is oversized or does not parse is skipped, and the search goes on with the next.
 */
#include "PelloraKit/Extraction/EmbeddedJSONBlurbExtractor.h"

#include "PelloraKit/Extraction/ExtractionPolicy.h"
#include "PelloraKit/Extraction/HTMLStartTagScanner.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Text.h"

#include <array>

namespace pellora {

namespace {

constexpr std::array<QStringView, 7> exactKeys{u"summary", u"description", u"abstract", u"dek",
                                               u"lead",    u"excerpt",     u"subtitle"};
constexpr std::array<QStringView, 5> excludedWords{u"body", u"html", u"content", u"markdown", u"textcontent"};

constexpr qsizetype minimumCharacters = 80;
constexpr qsizetype maximumCharacters = 600;
constexpr qint64 minimumAlphanumerics = 20;
constexpr double minimumAlphanumericShare = 0.15;

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

bool isWhiteSpaceAt(QStringView text, qsizetype index)
{
    return index < text.size() && Text::isWhiteSpace(text[index].unicode());
}

qsizetype skipWhiteSpace(QStringView text, qsizetype index)
{
    while (isWhiteSpaceAt(text, index))
        ++index;
    return index;
}

// The value of the first match of "\btype\s*=\s*["']([^"']+)["']", case-insensitively.
std::optional<QStringView> declaredType(QStringView attributes)
{
    for (qsizetype at = attributes.indexOf(u"type", 0, Qt::CaseInsensitive); at >= 0;
         at = attributes.indexOf(u"type", at + 1, Qt::CaseInsensitive)) {
        // Together with the next check this is the leading word boundary: "datatype" is passed
        // over. A character outside the BMP takes two units, so a low surrogate before the match
        // sends the test two units back.
        if (at > 0 && HTMLStartTagScanner::isWordCharacterAt(attributes, at - 1))
            continue;
        if (at > 0 && attributes[at - 1].isLowSurrogate() && HTMLStartTagScanner::isWordCharacterAt(attributes, at - 2))
            continue;
        qsizetype index = skipWhiteSpace(attributes, at + 4);
        if (index >= attributes.size() || attributes[index] != u'=')
            continue;
        index = skipWhiteSpace(attributes, index + 1);
        if (index >= attributes.size() || !isQuote(attributes[index]))
            continue;
        const qsizetype valueBegin = index + 1;
        qsizetype valueEnd = valueBegin;
        while (valueEnd < attributes.size() && !isQuote(attributes[valueEnd]))
            ++valueEnd;
        if (valueEnd >= attributes.size())
            return std::nullopt;  // no quote follows, so no later occurrence can close either
        // The value needs at least one character, so an empty one is passed over and the search
        // goes on.
        if (valueEnd == valueBegin)
            continue;
        return attributes.mid(valueBegin, valueEnd - valueBegin);
    }
    return std::nullopt;
}

bool keyPasses(const QString& lowerKey)
{
    if (std::find(exactKeys.begin(), exactKeys.end(), QStringView(lowerKey)) != exactKeys.end())
        return true;
    // A longer key passes when it contains a listed key and no excluded word: "seodescription"
    // passes, "descriptionhtml" does not.
    const bool hasExact
        = std::any_of(exactKeys.begin(), exactKeys.end(), [&](QStringView key) { return lowerKey.contains(key); });
    const bool hasExcluded = std::any_of(excludedWords.begin(), excludedWords.end(),
                                         [&](QStringView word) { return lowerKey.contains(word); });
    return hasExact && !hasExcluded;
}

struct Candidate {
    QString text;
    int rank;
    qsizetype characters;
};

class Walk {
public:
    explicit Walk(QString title) : title_(std::move(title)) {}

    // The root is depth 0 and each object or array level adds one; values deeper than 12 are
    // ignored, which bounds the recursion. Array elements inherit the key of their array, so
    // strings in a "summary" array are judged as summaries. A string with no key above it is
    // dropped.
    void visit(const JsonValue& value, const std::optional<QString>& key, int depth)
    {
        if (depth > EmbeddedJSONBlurbExtractor::maximumDepth)
            return;
        if (value.is_string()) {
            if (key)
                judge(*key, QString::fromStdString(value.get_ref<const std::string&>()));
        } else if (value.is_object()) {
            for (const auto& [name, member] : value.items())
                visit(member, QString::fromStdString(name), depth + 1);
        } else if (value.is_array()) {
            for (const auto& element : value)
                visit(element, key, depth + 1);
        }
    }

    std::optional<QString> result() const { return best_ ? std::optional<QString>(best_->text) : std::nullopt; }

private:
    void judge(const QString& key, const QString& value)
    {
        const QString lowerKey = Text::lowercased(key);
        if (!keyPasses(lowerKey))
            return;
        QString text = ExtractionPolicy::normalized(QStringView(value));
        const qsizetype characters = Text::graphemeCount(text);
        if (characters < minimumCharacters || characters > maximumCharacters || text == title_)
            return;
        if (text.startsWith(u"http://", Qt::CaseInsensitive) || text.startsWith(u"https://", Qt::CaseInsensitive))
            return;
        // The floor of 20 decides up to 133 characters, beyond that the 15 percent share: 100
        // characters need 20 letters, marks or digits, 200 need 30.
        const qint64 alphanumerics = ExtractionPolicy::alphanumericCount(text);
        if (alphanumerics < minimumAlphanumerics
            || double(alphanumerics) < minimumAlphanumericShare * double(characters))
            return;
        // The substring test gives "seosummary" rank 0 as well. Strict comparisons keep the
        // earlier candidate on a full tie; a 400-character summary still beats a 90-character
        // description.
        const int rank = lowerKey.contains(u"summary") ? 0 : lowerKey.contains(u"description") ? 1 : 2;
        if (!best_ || rank < best_->rank || (rank == best_->rank && characters < best_->characters))
            best_ = Candidate{std::move(text), rank, characters};
    }

    QString title_;
    std::optional<Candidate> best_;
};

}  // namespace

bool EmbeddedJSONBlurbExtractor::isJSONScript(QStringView attributes)
{
    const auto type = declaredType(attributes);
    if (!type)
        return false;
    // Parameters are cut before trimming, so "Application/JSON ; charset=utf-8" is accepted, while
    // "application/ld+json" is not.
    QString value = Text::lowercased(*type);
    if (const qsizetype semicolon = value.indexOf(u';'); semicolon >= 0)
        value.truncate(semicolon);
    return Text::trimmed(value) == u"application/json";
}

std::optional<QString> EmbeddedJSONBlurbExtractor::blurb(QStringView html, const std::optional<QString>& title)
{
    Walk walk(ExtractionPolicy::normalized(title));
    qsizetype position = 0;
    while (const auto tag = HTMLStartTagScanner::next(html, position, u"script")) {
        const qsizetype close = html.indexOf(u"</script>", tag->end, Qt::CaseInsensitive);
        if (close < 0)
            break;  // no later script element can close either
        // 9 is the length of "</script>". Moving on before the checks below lets each `continue`
        // make progress and keeps script bodies from being scanned for tags.
        position = close + 9;
        // The attribute text excludes the closing ">".
        if (!isJSONScript(html.mid(tag->attributesBegin, tag->end - 1 - tag->attributesBegin)))
            continue;
        const QString body = Text::trimmed(html.mid(tag->end, close - tag->end));
        // A grapheme takes at least one UTF-16 unit, so the costly count runs only when the unit
        // count is already over the limit.
        if (body.size() > maximumBodyCharacters && Text::graphemeCount(body) > maximumBodyCharacters)
            continue;
        JsonValue document;
        try {
            document = Json::parse(body.toUtf8());
        } catch (const Error&) {
            continue;
        }
        walk.visit(document, std::nullopt, 0);
    }
    return walk.result();
}

}  // namespace pellora
