/*
 * Measures, cuts, trims and compares text by Unicode rules instead of by UTF-16 code units.
 * forEachGraphemeEnd walks the grapheme boundaries and hands each end offset to a callback;
 * characterCount counts the calls and prefix stops at the one it wants. The length checks combine
 * that count with a test for blank or empty text.
 */
#include "PelloraShareCore/CompanionText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace pellora::CompanionText {

namespace {

// Calls `visit(endOffset)` at each grapheme boundary after the start until it returns false.
template <typename Visit>
void forEachGraphemeEnd(const QString& text, Visit visit)
{
    if (text.isEmpty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    // The root locale keeps counts independent of the user's language settings, so the same text
    // measures the same under each of them.
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // Without break data every code unit counts; never expected with the ICU data library linked.
        for (qsizetype i = 1; i <= text.size(); ++i)
            if (!visit(i))
                return;
        return;
    }
    // This constructor borrows the QString's buffer without copying, so the text must stay alive
    // and unchanged during the loop. Offsets are in UTF-16 units, which is what QString::left()
    // expects in prefix().
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    it->setText(alias);
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next())
        if (!visit(end))
            return;
}

// Swift's whitespacesAndNewlines: the Z categories, U+0009-U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const int8_t category = u_charType(UChar32(c));
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    forEachGraphemeEnd(text, [&](qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString prefix(const QString& text, qsizetype count)
{
    if (count <= 0)
        return QString();
    qsizetype seen = 0;
    // Stays at the full length when the text has fewer than count clusters. For "e", a combining
    // accent and "x" with count 1, the first end is 2, so the accent stays with its letter.
    qsizetype cut = text.size();
    forEachGraphemeEnd(text, [&](qsizetype end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return text.left(cut);
}

QString trimmed(const QString& text)
{
    // In UTF-32 each element is a whole code point, so the category lookup never sees half of a
    // surrogate pair.
    const std::u32string scalars = text.toStdU32String();
    size_t begin = 0;
    size_t end = scalars.size();
    while (begin < end && isWhitespaceOrNewline(scalars[begin]))
        ++begin;
    while (end > begin && isWhitespaceOrNewline(scalars[end - 1]))
        --end;
    if (begin == 0 && end == scalars.size())
        return text;
    return QString::fromStdU32String(scalars.substr(begin, end - begin));
}

bool isBlank(const QString& text)
{
    return trimmed(text).isEmpty();
}

bool equal(const QString& a, const QString& b)
{
    // The plain comparison spares identical strings the normalization. "é" as one code point
    // equals "e" plus a combining accent, as both have the same composed form.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool equal(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both sides are present or both absent by now. Two absent values are equal, but an absent one
    // differs from an empty string.
    return !a || equal(*a, *b);
}

bool isFilledWithin(const QString& text, qsizetype limit)
{
    // Outer spaces count toward the limit: " a " is not blank but has three characters, so it
    // fails a limit of 2.
    return !isBlank(text) && characterCount(text) <= limit;
}

bool isNonEmptyWithin(const QString& text, qsizetype limit)
{
    return !text.isEmpty() && characterCount(text) <= limit;
}

bool isLowerHexDigest(const QString& text)
{
    // size() counts UTF-16 units, which equals characters here because each accepted character is
    // one unit. Uppercase "A" to "F" is refused.
    if (text.size() != 64)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

}  // namespace pellora::CompanionText
