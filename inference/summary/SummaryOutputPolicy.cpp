/*
 * Turns a raw model reply into either a structured summary or a single failure value.
 * parseStructured cuts out the JSON object and hands it to the summary, category and tag checks in
 * turn, each of which can end the parse. Paragraphs, category and tag names all go through
 * cleanedSummary before they are measured or compared, so the limits apply to the text that is
 * returned and not to the raw reply. Comparison uses separate folded keys, which leaves the
 * returned spelling alone. The compiled expressions are the one piece of shared state and are
 * constant once built.
 */
#include "inference/summary/SummaryOutputPolicy.h"

#include "inference/summary/SummaryPromptPolicy.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"

#include <QSet>
#include <QStringList>

namespace pellora::SummaryOutputPolicy {

namespace {

// Compiled once, on first use; matching them is thread-safe.
struct Expressions {
    // A web address from a word boundary up to the next white space.
    RegularExpression webAddresses{u"(?i)\\b(?:https?://|www\\.)\\S+"};
    // "[ \t]+\n", anchored at the start of each run: the same matches, but a long run of spaces
    // that ends in no line break is scanned once instead of once from each of its characters.
    RegularExpression spacesBeforeLineBreak{u"(?<![ \\t])[ \\t]+\\n"};
    RegularExpression lineBreakRuns{u"\\n{3,}"};
    // Matches line feeds too, so a name spread over several lines ends up on one.
    RegularExpression whiteSpaceRuns{u"\\s+"};
};

const Expressions& expressions()
{
    // A function-local static is initialised exactly once even when several threads arrive
    // together, so callers need no lock.
    static const Expressions compiled;
    return compiled;
}

// Cleaned, with every run of white space made one space: the form of category and tag names.
QString cleanedName(QStringView name)
{
    // cleanedSummary has already trimmed the ends, so only inner runs are left to fold: "Swift \n
    // UI" becomes "Swift UI".
    return expressions().whiteSpaceRuns.replacingMatches(cleanedSummary(name), u" ");
}

// The form in which names are compared regardless of letter case (canonically equivalent
// spellings compare equal, as texts do everywhere).
QString caseKey(QStringView name)
{
    // Normalising comes last because lower-casing can itself yield a sequence that is not in
    // composed form.
    return Text::nfc(Text::lowercased(name));
}

// The value must hold a string, as get_ref does not convert; the callers test is_string() first.
QString stringOf(const JsonValue& value)
{
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// Spaces and tabs: the space separators and U+0009.
bool isSpaceOrTab(char32_t scalar)
{
    // Line feeds are not matched here; cleanedParagraphs has already split at them.
    return scalar == U'\t' || QChar::category(scalar) == QChar::Separator_Space;
}

QString trimmedSpacesAndTabs(QStringView text)
{
    // Works on whole scalars rather than UTF-16 units, so the category lookup gets complete
    // characters. For text made only of blanks, begin meets end and the result is empty.
    const std::u32string scalars = Text::scalars(text);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && isSpaceOrTab(scalars[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(scalars[end - 1]))
        --end;
    if (begin == 0 && end == scalars.size())
        return text.toString();
    return Text::fromScalars(scalars.substr(begin, end - begin));
}

// Returns nothing on success. The summary is assigned before the length and script checks, so its
// content counts only when no failure is returned.
std::optional<StructuredOutputFailure> checkSummary(const JsonValue& object, const StructuredSummaryRequest& request,
                                                    bool isFinalAttempt, QString& summary)
{
    const auto paragraphsMember = object.find("paragraphs");
    if (paragraphsMember == object.end() || !paragraphsMember->is_array())
        return StructuredOutputFailure::missingSummary;
    const std::vector<QString> paragraphs = cleanedParagraphs(*paragraphsMember);
    if (paragraphs.empty())
        return StructuredOutputFailure::missingSummary;
    // The separators count towards the length limit: two paragraphs of 600 characters join to 1202
    // and are rejected, although the paragraphs alone would add up to exactly 1200.
    summary = QStringList(paragraphs.begin(), paragraphs.end()).join(u"\n\n");
    if (!isWithinSummaryLength(summary) || !matchesScript(summary, request.summaryLanguage))
        return StructuredOutputFailure::summaryRejected;
    // Counts the pieces left after cleaning and splitting, not the array elements: a single string
    // holding one inner line break between two texts counts as two paragraphs.
    if (!isFinalAttempt && !request.paragraphRange().contains(qsizetype(paragraphs.size())))
        return StructuredOutputFailure::paragraphCountOutOfRange;
    return std::nullopt;
}

// The offered category and whether it is the fallback; absent when neither applies.
std::optional<std::pair<QString, bool>> chooseCategory(const JsonValue& object, const StructuredSummaryRequest& request,
                                                       bool isFinalAttempt)
{
    // A missing category, one that is not a string and one that matches no offered name all take
    // the same way on to the fallback.
    const auto member = object.find("category");
    if (member != object.end() && member->is_string()) {
        if (auto matched = matchCategory(stringOf(*member), request.categories))
            return std::pair{*matched, false};
    }
    // The fallback must itself be among the offered names and is returned in the offered spelling.
    // If it is not, the result stays absent and even the final attempt fails on its category.
    if (isFinalAttempt && request.fallbackCategory) {
        for (const QString& offered : request.categories) {
            if (Text::canonicallyEqual(offered, *request.fallbackCategory))
                return std::pair{offered, true};
        }
    }
    return std::nullopt;
}

// Absent when the array is missing or the number of usable tags lies outside tagCountRange; a
// single bad element is skipped without failing the rest.
std::optional<std::vector<StructuredTag>> collectTags(const JsonValue& object)
{
    const auto member = object.find("tags");
    if (member == object.end() || !member->is_array())
        return std::nullopt;
    std::vector<StructuredTag> tags;
    QSet<QString> takenNames;
    for (const JsonValue& element : *member) {
        QString rawName;
        std::vector<QString> rawAliases;
        // A tag may be an object with a "name" or a bare string, which then has no aliases. A bad
        // "aliases" member costs the tag its aliases but not its place.
        if (element.is_object()) {
            const auto name = element.find("name");
            if (name == element.end() || !name->is_string())
                continue;
            rawName = stringOf(*name);
            const auto aliases = element.find("aliases");
            if (aliases != element.end() && aliases->is_array()) {
                for (const JsonValue& alias : *aliases) {
                    if (alias.is_string())
                        rawAliases.push_back(stringOf(alias));
                }
            }
        } else if (element.is_string()) {
            rawName = stringOf(element);
        } else {
            continue;
        }

        // Empty, overlong and repeated names are dropped before counting, so ten elements of which
        // three are repeats give seven tags and pass.
        QString name = cleanedName(rawName);
        if (name.isEmpty() || Text::graphemeCount(name) > maximumTagLength)
            continue;
        const QString nameKey = caseKey(name);
        if (takenNames.contains(nameKey))
            continue;
        // The first spelling wins: after "Swift", a later "swift" is skipped together with its
        // aliases.
        takenNames.insert(nameKey);

        StructuredTag tag{.name = std::move(name), .aliases = {}};
        for (const QString& rawAlias : rawAliases) {
            // Compares the number of aliases kept so far, so rejected ones use up no slot. Surplus
            // aliases are cut off, unlike surplus tags.
            if (qsizetype(tag.aliases.size()) == maximumAliasCount)
                break;
            QString alias = cleanedName(rawAlias);
            if (!alias.isEmpty() && Text::graphemeCount(alias) <= maximumTagLength && caseKey(alias) != nameKey)
                tag.aliases.push_back(std::move(alias));
        }
        tags.push_back(std::move(tag));
        // Extra tags are never cut off: a ninth usable one fails the answer like none would.
        if (qsizetype(tags.size()) > tagCountRange.maximum)
            return std::nullopt;
    }
    // The loop has already caught too many tags, so only too few can fail here.
    if (!tagCountRange.contains(qsizetype(tags.size())))
        return std::nullopt;
    return tags;
}

}  // namespace

QString cleanedSummary(QStringView reply)
{
    QString text = SummaryPromptPolicy::removingInvisibleCharacters(reply);
    const Expressions& patterns = expressions();
    text = patterns.webAddresses.replacingMatches(text, u"");
    text = patterns.spacesBeforeLineBreak.replacingMatches(text, u"\n");
    text = patterns.lineBreakRuns.replacingMatches(text, u"\n\n");
    return Text::trimmed(text);
}

bool isWithinSummaryLength(QStringView text)
{
    const QString trimmed = Text::trimmed(text);
    return !trimmed.isEmpty() && Text::graphemeCount(trimmed) <= maximumSummaryLength;
}

// Digits, punctuation and scalars outside the listed ranges count for no group, so they neither
// help nor hurt a text.
bool matchesScript(QStringView text, SummaryLanguage language)
{
    qsizetype kana = 0, han = 0, hangul = 0, latin = 0;
    for (const char32_t scalar : Text::scalars(text)) {
        // The first group that holds a scalar counts it.
        if (scalar >= 0x3040 && scalar <= 0x30FF)
            ++kana;
        else if ((scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x3400 && scalar <= 0x4DBF)
                 || (scalar >= 0x4E00 && scalar <= 0x9FFF))
            ++han;
        else if ((scalar >= 0x3130 && scalar <= 0x318F) || (scalar >= 0xAC00 && scalar <= 0xD7AF)
                 || (scalar >= 0x1100 && scalar <= 0x11FF))
            ++hangul;
        else if ((scalar >= U'A' && scalar <= U'Z') || (scalar >= U'a' && scalar <= U'z')
                 || (scalar >= 0x00C0 && scalar <= 0x024F))
            ++latin;
    }
    switch (language) {
    case SummaryLanguage::article: return true;
    // Han alone is not enough, as a Chinese text would pass too; a single kana is.
    case SummaryLanguage::japanese: return kana > 0;
    // With 40 Latin letters, 10 characters of the other groups still pass (40 >= 40) and 11 fail
    // (40 < 44). The separate latin > 0 test rejects a text with no counted letters, where 0 >= 0
    // would hold.
    case SummaryLanguage::english: return latin > 0 && latin >= 4 * (han + kana + hangul);
    case SummaryLanguage::simplifiedChinese:
    case SummaryLanguage::traditionalChinese: return han > 0 && kana == 0 && hangul == 0;
    case SummaryLanguage::korean: return hangul > 0;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

bool isAcceptableSummary(QStringView cleaned, SummaryLanguage language)
{
    return isWithinSummaryLength(cleaned) && matchesScript(cleaned, language);
}

std::vector<QString> cleanedParagraphs(const JsonValue& elements)
{
    std::vector<QString> paragraphs;
    if (!elements.is_array())
        return paragraphs;
    for (const JsonValue& element : elements) {
        if (!element.is_string())
            continue;
        const QString cleaned = cleanedSummary(stringOf(element));
        // The pieces are views into `cleaned`, which must outlive this loop; trimmedSpacesAndTabs
        // returns a string of its own, so what is stored does not depend on it. A blank line
        // between paragraphs shows up as an empty piece and is skipped.
        for (QStringView line : QStringView(cleaned).split(u'\n')) {
            QString piece = trimmedSpacesAndTabs(line);
            if (!piece.isEmpty())
                paragraphs.push_back(std::move(piece));
        }
    }
    return paragraphs;
}

// Makes "Machine Learning" and "machinelearning" equal. The key is not normalised, so
// matchCategory applies NFC before comparing.
QString categoryKey(QStringView name)
{
    const QString lower = Text::lowercased(name);
    std::u32string kept;
    for (const char32_t scalar : Text::scalars(lower)) {
        if (!Text::isWhiteSpace(scalar))
            kept.push_back(scalar);
    }
    return Text::fromScalars(kept);
}

std::optional<QString> matchCategory(QStringView category, const std::vector<QString>& offered)
{
    // Both sides under the same cleaning: an offered name may hold what the reply loses to it (the
    // joiners of an emoji sequence, a direction mark). The offered spelling is what is returned.
    const QString cleaned = cleanedName(category);
    // Runs parallel to `offered`: index i must mean the same name in both, since one is compared
    // and the other returned.
    std::vector<QString> cleanedOffered;
    cleanedOffered.reserve(offered.size());
    for (const QString& name : offered)
        cleanedOffered.push_back(cleanedName(name));
    // Equal spelling is tried over the whole list before the looser key. With "AI" and "ai" both
    // offered, the reply "ai" picks the second here, while "Ai" reaches the key search, finds two
    // candidates and gives nothing.
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (Text::canonicallyEqual(cleanedOffered[i], cleaned))
            return offered[i];
    }
    const QString key = Text::nfc(categoryKey(cleaned));
    std::optional<QString> found;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const QString& name = offered[i];
        if (Text::nfc(categoryKey(cleanedOffered[i])) != key)
            continue;
        if (found)
            return std::nullopt;  // ambiguous
        found = name;
    }
    return found;
}

StructuredParseResult parseStructured(QStringView reply, const StructuredSummaryRequest& request, bool isFinalAttempt)
{
    // Prose or a code fence around the object falls away with this cut. Two objects in a row do
    // not pass, as the slice then spans both and is no single JSON value.
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    if (open < 0 || close < 0 || open >= close)
        return StructuredOutputFailure::notJSON;
    JsonValue object;
    try {
        object = Json::parse(reply.sliced(open, close - open + 1).toUtf8());
    } catch (const DecodingError&) {
        return StructuredOutputFailure::notJSON;
    }
    if (!object.is_object())
        return StructuredOutputFailure::notJSON;

    // Stays absent when the task asks for no summary; a "paragraphs" member in the reply is then
    // ignored.
    std::optional<QString> summary;
    if (request.task.isSummary()) {
        QString joined;
        if (auto failure = checkSummary(object, request, isFinalAttempt, joined))
            return *failure;
        summary = std::move(joined);
    }
    auto category = chooseCategory(object, request, isFinalAttempt);
    if (!category)
        return StructuredOutputFailure::categoryNotInList;
    auto tags = collectTags(object);
    if (!tags)
        return StructuredOutputFailure::tagsOutOfRange;
    return StructuredSummary{
        .tldr = std::move(summary),
        .category = std::move(category->first),
        .tags = std::move(*tags),
        .usedCategoryFallback = category->second,
    };
}

}  // namespace pellora::SummaryOutputPolicy
