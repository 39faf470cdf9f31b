/*
 * Grades what was extracted from a page and picks the text to hand on. decide glues the text
 * blocks into groups, measures them as evidence, then tries an article, a bulletin and a blurb in
 * that order; the bulletin test reads the same groups. Inputs are normalised before they are
 * compared or held against a character limit, whereas blocks are cut raw and normalised later.
 * Lengths come in two measures: graphemes for the character limits, weighted scalars for the
 * evidence. Repeated groups and sentences are found by their NFC forms. The functions share no
 * changing state, so each call stands alone.
 */
#include "PelloraKit/Extraction/ExtractionPolicy.h"

#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/Text.h"

#include <QSet>

#include <array>
#include <unicode/uchar.h>

namespace pellora {

namespace {

constexpr std::array<char16_t, 6> sentenceMarks{u'.', u'!', u'?', u'\u3002', u'\uFF01', u'\uFF1F'};
constexpr std::array<char16_t, 10> closingMarks{u'\u300D', u'\u300F', u'\uFF09', u'\u3011', u')',
                                                u']',      u'\u201D', u'\u2019', u'"',      u'\''};

struct ScalarRange {
    char32_t first;
    char32_t last;
};
constexpr std::array<ScalarRange, 12> wideRanges{{
    {0x1100, 0x11FF},
    {0x2E80, 0x2FDF},
    {0x3000, 0x303F},
    {0x3040, 0x30FF},
    {0x3130, 0x318F},
    {0x31F0, 0x31FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xAC00, 0xD7AF},
    {0xF900, 0xFAFF},
    {0xFF00, 0xFFEF},
    {0x20000, 0x2FA1F},
}};

constexpr qsizetype minimumArticleCharacters = 300;
// One below minimumArticleCharacters, so articleTextOfNormalized stops adding pieces as soon as
// the text can pass that minimum. The two must change together.
constexpr qsizetype articleGrowthLimit = 299;
constexpr qsizetype shortTextMinimum = 80;
constexpr qsizetype shortTextMaximum = 600;
constexpr qsizetype minimumSentenceCharacters = 15;
constexpr qsizetype truncationCheckMinimum = 120;
constexpr qint64 substantiveWeightedMinimum = 80;
constexpr qint64 substantiveAlphanumericMinimum = 20;

const RegularExpression& whitespaceRuns()
{
    // NEL (U+0085) is a control character, which \p{Z} does not cover, so it is listed on its own.
    static const RegularExpression pattern(u"[\\s\\p{Z}\\x{0085}]+");
    return pattern;
}

template <typename Visit>
void forEachScalar(QStringView text, Visit visit)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        char32_t scalar = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(unit, text[i + 1]);
            ++i;
        } else if (unit.isSurrogate()) {
            // A lone surrogate is visited as U+FFFD, so it weighs 1 and is not alphanumeric.
            scalar = 0xFFFD;
        }
        visit(scalar);
    }
}

bool hasAtLeastCharacters(QStringView text, qsizetype count)
{
    // A grapheme takes at least one UTF-16 unit, so too few units settle it at once; otherwise at
    // most `count` graphemes are counted, however long the text.
    if (text.size() < count)
        return false;
    return Text::graphemeCount(Text::prefixGraphemes(text, count)) >= count;
}

bool isShortText(QStringView text)
{
    // Asking for 601 characters keeps 600 inside the range without counting a long text to its
    // end.
    return hasAtLeastCharacters(text, shortTextMinimum) && !hasAtLeastCharacters(text, shortTextMaximum + 1);
}

// The last character (grapheme cluster) of a non-empty text.
QStringView lastCharacter(QStringView text)
{
    const qsizetype count = Text::graphemeCount(text);
    return text.mid(Text::prefixGraphemes(text, count - 1).size());
}

template <std::size_t N>
bool isOneOf(QStringView character, const std::array<char16_t, N>& marks)
{
    // A mark with a combining character or variation selector attached is longer than one unit and
    // does not match.
    return character.size() == 1 && std::find(marks.begin(), marks.end(), character[0].unicode()) != marks.end();
}

// Pieces that are normalised and non-empty, in input order.
std::optional<QString> articleTextOfNormalized(const std::array<QString, 3>& inputs)
{
    std::vector<QString> pieces;
    for (const QString& text : inputs) {
        if (text.isEmpty())
            continue;
        if (std::any_of(pieces.begin(), pieces.end(), [&](const QString& piece) { return piece.contains(text); }))
            continue;
        // The longer text takes the place of the first piece it contains and removes the others it
        // contains, so no piece ever holds another: with pieces "A" and "B", the input "A B"
        // leaves only "A B".
        auto contained
            = std::find_if(pieces.begin(), pieces.end(), [&](const QString& piece) { return text.contains(piece); });
        if (contained == pieces.end()) {
            pieces.push_back(text);
        } else {
            *contained = text;
            pieces.erase(
                std::remove_if(contained + 1, pieces.end(), [&](const QString& piece) { return text.contains(piece); }),
                pieces.end());
        }
        // Counts the pieces plus two characters per blank-line joint: 200 and 98 give 2 + 298 =
        // 300, which is over 299, so the third input is not looked at.
        qsizetype total = 2 * (qsizetype(pieces.size()) - 1);
        for (const QString& piece : pieces)
            total += Text::graphemeCount(piece);
        if (total > articleGrowthLimit)
            break;
    }
    if (pieces.empty())
        return std::nullopt;
    QString joined;
    for (const QString& piece : pieces) {
        if (!joined.isEmpty())
            joined += QStringLiteral("\n\n");
        joined += piece;
    }
    return joined;
}

}  // namespace

QString ExtractionPolicy::normalized(QStringView text)
{
    return Text::trimmed(whitespaceRuns().replacingMatches(text, u" "));
}

QString ExtractionPolicy::normalized(const std::optional<QString>& text)
{
    return text ? normalized(QStringView(*text)) : QString();
}

qint64 ExtractionPolicy::weightedLength(QStringView text)
{
    qint64 length = 0;
    forEachScalar(text, [&](char32_t scalar) {
        const bool wide = std::any_of(wideRanges.begin(), wideRanges.end(), [scalar](const ScalarRange& range) {
            return scalar >= range.first && scalar <= range.last;
        });
        length += wide ? 2 : 1;
    });
    return length;
}

qint64 ExtractionPolicy::alphanumericCount(QStringView text)
{
    qint64 count = 0;
    forEachScalar(text, [&](char32_t scalar) {
        if (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            ++count;
    });
    return count;
}

std::vector<QString> ExtractionPolicy::mergedBlocks(const std::vector<QString>& blocks,
                                                    const std::optional<std::vector<bool>>& starts)
{
    const bool useStarts = starts && starts->size() == blocks.size();
    const qsizetype count = std::min<qsizetype>(qsizetype(blocks.size()), maximumBlocks);
    std::vector<QString> groups;
    qsizetype used = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // The first block opens a group whatever its flag says. Without usable flags each block
        // gets a group of its own.
        if (i == 0 || !useStarts || (*starts)[std::size_t(i)]) {
            groups.emplace_back();
            used = 0;
        }
        // Once a group is full, blocks that continue it are dropped until the next start. After
        // 1500 characters, a continuing block of 700 is cut to 500.
        const qsizetype room = maximumGroupCharacters - used;
        if (room <= 0)
            continue;
        const QString piece = Text::prefixGraphemes(blocks[std::size_t(i)], room);
        groups.back() += piece;
        used += Text::graphemeCount(piece);
    }
    return groups;
}

StructuredProseEvidence ExtractionPolicy::evidence(const std::vector<QString>& groups)
{
    StructuredProseEvidence result;
    QSet<QString> seen;
    const qsizetype count = std::min<qsizetype>(qsizetype(groups.size()), maximumBlocks);
    for (qsizetype i = 0; i < count; ++i) {
        const QString text
            = normalized(QStringView(Text::prefixGraphemes(groups[std::size_t(i)], maximumGroupCharacters)));
        const qint64 weighted = weightedLength(text);
        result.longestBlockCharacters = std::max(result.longestBlockCharacters, weighted);
        if (text.isEmpty())
            continue;
        // NFC makes composed and decomposed spellings of the same text one key, so a repeated
        // block is not counted twice.
        const QString key = Text::nfc(text);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // 45 Han characters weigh 90 and can pass, 45 Latin letters weigh 45 and cannot. Shorter
        // groups still count as distinct.
        if (weighted >= substantiveWeightedMinimum && alphanumericCount(text) >= substantiveAlphanumericMinimum) {
            ++result.substantiveBlockCount;
            result.substantiveCharacters += weighted;
        }
    }
    result.distinctBlockCount = seen.size();
    return result;
}

bool ExtractionPolicy::passesStructureTest(const StructuredProseEvidence& evidence, qint64 textWeightedLength)
{
    if (evidence.substantiveBlockCount < 2)
        return false;
    // Long text in many blocks has the lower bar: with weighted length 1200 and two substantive
    // blocks of 80, the sum of 160 passes with 8 distinct blocks but not with 7, where 200 is
    // needed.
    if (textWeightedLength < 1000 || evidence.distinctBlockCount <= 7)
        return textWeightedLength >= 200 && evidence.substantiveCharacters >= 200;
    return evidence.substantiveCharacters >= 160;
}

std::optional<QString> ExtractionPolicy::articleText(const std::optional<QString>& textContent,
                                                     const std::optional<QString>& excerpt,
                                                     const std::optional<QString>& description)
{
    return articleTextOfNormalized({normalized(textContent), normalized(excerpt), normalized(description)});
}

std::optional<QString> ExtractionPolicy::conciseBulletinText(const std::optional<QString>& excerpt,
                                                             const std::vector<QString>& groups)
{
    const QString text = normalized(excerpt);
    if (!isShortText(text))
        return std::nullopt;

    std::vector<QString> distinctGroups;
    QSet<QString> seenGroups;
    for (const QString& group : groups) {
        QString normalizedGroup = normalized(QStringView(group));
        if (normalizedGroup.isEmpty())
            continue;
        const QString key = Text::nfc(normalizedGroup);
        if (seenGroups.contains(key))
            continue;
        seenGroups.insert(key);
        distinctGroups.push_back(std::move(normalizedGroup));
    }
    if (distinctGroups.size() < 3)
        return std::nullopt;

    std::vector<QString> sentences;
    QSet<QString> seenSentences;
    qsizetype pieceStart = 0;
    // Runs one step past the end so that text after the last mark is tested too. Sentences are
    // stored without their mark, and pieces under 15 characters are dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isOneOf(QStringView(text).mid(i, 1), sentenceMarks))
            continue;
        const QString sentence = normalized(QStringView(text).mid(pieceStart, i - pieceStart));
        pieceStart = i + 1;
        if (!hasAtLeastCharacters(sentence, minimumSentenceCharacters))
            continue;
        const QString key = Text::nfc(sentence);
        if (seenSentences.contains(key))
            continue;
        seenSentences.insert(key);
        sentences.push_back(sentence);
    }

    // Holds, for each sentence found so far, up to two groups that contain it; a second match
    // already shows it is not tied to one group.
    std::vector<std::vector<std::size_t>> earlierMatches;
    for (const QString& sentence : sentences) {
        std::vector<std::size_t> matches;
        for (std::size_t g = 0; g < distinctGroups.size() && matches.size() < 2; ++g) {
            if (distinctGroups[g].contains(sentence))
                matches.push_back(g);
        }
        if (matches.empty())
            continue;
        // Two sentences prove the excerpt unless both occur in just one and the same group: {0}
        // and {0} fail, {0} and {2} pass, and {0, 1} passes with any other.
        for (const auto& earlier : earlierMatches) {
            if (matches.size() == 2 || earlier.size() == 2 || matches.front() != earlier.front())
                return text;
        }
        earlierMatches.push_back(std::move(matches));
    }
    return std::nullopt;
}

std::optional<ExtractionPolicy::Blurb> ExtractionPolicy::blurbText(const std::optional<QString>& description)
{
    const QString text = normalized(description);
    if (!isShortText(text) || alphanumericCount(text) < substantiveAlphanumericMinimum)
        return std::nullopt;
    return Blurb{text,
                 looksTruncated(text) ? ContentProcessingProfile::incompleteBlurb
                                      : ContentProcessingProfile::conciseBulletin};
}

bool ExtractionPolicy::looksTruncated(QStringView text)
{
    // Closing marks are peeled off so that a quoted "wait..." is judged by its dots; a text of
    // closing marks alone is not truncated.
    QStringView remainder = text;
    while (!remainder.isEmpty()) {
        const QStringView last = lastCharacter(remainder);
        if (!isOneOf(last, closingMarks))
            break;
        remainder.chop(last.size());
    }
    if (remainder.isEmpty())
        return false;
    // Must come before the last test, where the final dot of "..." would pass for a sentence end.
    // It holds at any length, while a missing end mark counts only from 120 characters, closing
    // marks included.
    if (remainder.endsWith(u"\u2026") || remainder.endsWith(u"..."))
        return true;
    if (!hasAtLeastCharacters(text, truncationCheckMinimum))
        return false;
    return !isOneOf(lastCharacter(remainder), sentenceMarks);
}

ExtractionDecision ExtractionPolicy::decide(const std::optional<QString>& textContent,
                                            const std::optional<QString>& excerpt,
                                            const std::optional<QString>& description,
                                            const std::vector<QString>& textBlocks,
                                            const std::optional<std::vector<bool>>& textBlockStarts)
{
    const std::vector<QString> groups = mergedBlocks(textBlocks, textBlockStarts);
    ExtractionDecision decision;
    decision.evidence = evidence(groups);

    // The structure test weighs the text content alone; excerpt and description can lengthen the
    // article but do not count as evidence.
    const QString normalizedText = normalized(textContent);
    const std::optional<QString> article
        = articleTextOfNormalized({normalizedText, normalized(excerpt), normalized(description)});
    // A well-structured page whose article has only 250 characters goes on to the bulletin and
    // blurb tests.
    if (article && passesStructureTest(decision.evidence, weightedLength(normalizedText))
        && hasAtLeastCharacters(*article, minimumArticleCharacters)) {
        decision.sourceText = article;
        decision.quality = ExtractionQuality::sufficient;
        return decision;
    }
    if (auto bulletin = conciseBulletinText(excerpt, groups)) {
        decision.sourceText = std::move(bulletin);
        decision.quality = ExtractionQuality::sufficient;
        decision.processingProfile = ContentProcessingProfile::conciseBulletin;
        return decision;
    }
    if (auto blurb = blurbText(description)) {
        decision.sourceText = std::move(blurb->text);
        decision.quality = ExtractionQuality::sufficient;
        decision.processingProfile = blurb->profile;
        return decision;
    }
    // Quality and profile keep their defaults, insufficient and standardArticle; the text may be
    // absent.
    decision.sourceText = article;
    return decision;
}

}  // namespace pellora
