/*
 * Gives Qt strings character, normalisation, folding and ordering operations by handing their
 * UTF-16 storage to ICU without converting it. ICU calls that write text go through icuString,
 * which handles buffer growth, while loops over scalars read with nextScalar and write with
 * appendScalar. The folding function chains these steps and ends in NFC, so the comparisons built
 * on it need no normalising of their own. The only mutable state is a break iterator, held once
 * per thread and given its text anew for each operation.
 */
#include "platform/foundation/Text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace pellora::Text {

namespace {

// The result need not end in a NUL, so it must be passed to ICU together with icuLength.
const UChar* icuChars(QStringView text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

int32_t icuLength(QStringView text)
{
    return static_cast<int32_t>(text.size());
}

// Runs an ICU function that writes UTF-16 into a buffer, growing it once when ICU asks for more.
// ICU fails here only when memory runs out; the text is then returned unchanged.
template <typename Write>
QString icuString(QStringView source, Write write)
{
    // The 16 spare units absorb small growth, so that a second pass is rare. `write` may run twice
    // and must give the same result each time.
    QString out(source.size() + 16, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = write(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU returns the full length it needs. The status has to be cleared before
        // the retry, because ICU functions return at once when they are handed a failure.
        out.resize(length);
        status = U_ZERO_ERROR;
        length = write(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    }
    // A result that exactly fills the buffer only raises a "not terminated" warning, which
    // U_FAILURE does not count; the retry relies on this, as its buffer has no room for a NUL.
    if (U_FAILURE(status))
        return source.toString();
    out.resize(length);
    return out;
}

// One character break iterator per thread: opening one costs far more than resetting its text.
class CharacterBreaks {
public:
    // A failed open leaves a null iterator; start() reports it as std::bad_alloc on each use.
    CharacterBreaks()
    {
        UErrorCode status = U_ZERO_ERROR;
        iterator_ = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status))
            iterator_ = nullptr;
    }
    ~CharacterBreaks()
    {
        if (iterator_)
            ubrk_close(iterator_);
    }
    // The iterator is closed by the destructor, so a copy would close it twice.
    CharacterBreaks(const CharacterBreaks&) = delete;
    CharacterBreaks& operator=(const CharacterBreaks&) = delete;

    // The UTF-16 offset after the first `count` characters, or -1 when the text has fewer; with
    // `counted` set to the number of characters seen.
    qsizetype offsetAfter(QStringView text, qsizetype count, qsizetype& counted)
    {
        // For "e" + U+0301 + "x", a count of 1 returns offset 2 with `counted` 1, and a count of 3
        // returns -1 with `counted` 2.
        counted = 0;
        start(text);
        qsizetype offset = 0;
        while (counted < count) {
            const int32_t next = ubrk_next(iterator_);
            if (next == UBRK_DONE)
                return -1;
            offset = next;
            ++counted;
        }
        return offset;
    }

    QList<qsizetype> boundaries(QStringView text)
    {
        start(text);
        // ICU reports the boundary at 0 from ubrk_first, not ubrk_next, so it is put in by hand.
        // An empty text gives just {0}.
        QList<qsizetype> offsets{0};
        for (int32_t next = ubrk_next(iterator_); next != UBRK_DONE; next = ubrk_next(iterator_))
            offsets.append(next);
        return offsets;
    }

private:
    // The iterator on `text`, at its start.
    void start(QStringView text)
    {
        if (!iterator_)
            throw std::bad_alloc();
        UErrorCode status = U_ZERO_ERROR;
        // ICU refers to the caller's characters instead of copying them, so the iterator must not
        // be advanced after the operation that set the text has returned.
        ubrk_setText(iterator_, icuChars(text), icuLength(text), &status);
        if (U_FAILURE(status))
            throw std::bad_alloc();
        ubrk_first(iterator_);
    }

    UBreakIterator* iterator_ = nullptr;
};

CharacterBreaks& characterBreaks()
{
    thread_local CharacterBreaks breaks;
    return breaks;
}

// The instances are singletons owned by ICU and must not be closed.
const UNormalizer2* normalizer(const UNormalizer2* (*instance)(UErrorCode*))
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = instance(&status);
    if (U_FAILURE(status))
        throw std::bad_alloc();
    return n;
}

QString normalize(QStringView text, const UNormalizer2* n)
{
    UErrorCode status = U_ZERO_ERROR;
    // Only a definite YES takes the short way; NO, MAYBE and a failed check all go on to the full
    // normalisation, which starts with a status of its own.
    if (unorm2_quickCheck(n, icuChars(text), icuLength(text), &status) == UNORM_YES && U_SUCCESS(status))
        return text.toString();
    return icuString(text, [&](UChar* dest, int32_t capacity, UErrorCode* st) {
        return unorm2_normalize(n, icuChars(text), icuLength(text), dest, capacity, st);
    });
}

// Reads the scalar at `index` and moves past it; a lone surrogate reads as U+FFFD.
char32_t nextScalar(QStringView text, qsizetype& index)
{
    // Needs `index` below the text's size. At least one unit is consumed on each call, so loops
    // that run on `index` end. D83D DE00 reads as U+1F600 and moves by two; a high surrogate
    // without its partner moves by one, and the unit after it is read on its own.
    const char16_t unit = text[index].unicode();
    ++index;
    if (QChar::isHighSurrogate(unit)) {
        if (index < text.size() && QChar::isLowSurrogate(text[index].unicode()))
            return QChar::surrogateToUcs4(unit, text[index++].unicode());
        return 0xFFFD;
    }
    if (QChar::isLowSurrogate(unit))
        return 0xFFFD;
    return unit;
}

void appendScalar(QString& out, char32_t scalar)
{
    if (QChar::requiresSurrogates(scalar)) {
        out.append(QChar(QChar::highSurrogate(scalar)));
        out.append(QChar(QChar::lowSurrogate(scalar)));
    } else {
        out.append(QChar(static_cast<char16_t>(scalar)));
    }
}

// Every member of both trim sets lies in the BMP, so a UTF-16 unit test is a scalar test.
template <typename Member>
QString trimEnds(QStringView text, Member member)
{
    // The second loop stops at `begin`, so a text made up only of members comes out empty and the
    // length never goes negative.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && member(text[begin].unicode()))
        ++begin;
    while (end > begin && member(text[end - 1].unicode()))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString widthFolded(QStringView text)
{
    // The NFKD data is consulted only for characters whose decomposition type is wide or narrow:
    // U+FF21 becomes "A" and U+FF76 becomes U+30AB, while other compatibility characters, such as
    // the ligature U+FB01, stay as they are.
    const UNormalizer2* nfkdInstance = normalizer(unorm2_getNFKDInstance);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char32_t scalar = nextScalar(text, i);
        const auto type = u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_DECOMPOSITION_TYPE);
        if (type == U_DT_WIDE || type == U_DT_NARROW) {
            UChar buffer[8];
            UErrorCode status = U_ZERO_ERROR;
            const int32_t length
                = unorm2_getDecomposition(nfkdInstance, static_cast<UChar32>(scalar), buffer, 8, &status);
            if (U_SUCCESS(status) && length > 0) {
                out.append(QStringView(reinterpret_cast<const char16_t*>(buffer), length));
                continue;
            }
        }
        appendScalar(out, scalar);
    }
    return out;
}

// Expects decomposed text: U+00E9 is a letter and would stay, whereas in "e" + U+0301 the mark is
// dropped. Spacing and enclosing marks are kept.
QString withoutNonspacingMarks(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const char32_t scalar = nextScalar(text, i);
        if (u_charType(static_cast<UChar32>(scalar)) != U_NON_SPACING_MARK)
            appendScalar(out, scalar);
    }
    return out;
}

}  // namespace

qsizetype graphemeCount(QStringView text)
{
    qsizetype counted = 0;
    // No text has more characters than units, so asking for one more than its size always runs to
    // the end. The -1 returned is ignored and the answer is taken from `counted`.
    characterBreaks().offsetAfter(text, text.size() + 1, counted);
    return counted;
}

QString prefixGraphemes(QStringView text, qsizetype count)
{
    if (count <= 0)
        return QString();
    // Every character takes at least one UTF-16 unit: a text of no more units than `count` is
    // kept whole, which spares the break iterator a pass over every shared text.
    if (text.size() <= count)
        return text.toString();
    qsizetype counted = 0;
    const qsizetype offset = characterBreaks().offsetAfter(text, count, counted);
    // A negative offset means that the text has fewer than `count` characters although it has more
    // units, so it is kept whole.
    return offset < 0 ? text.toString() : text.first(offset).toString();
}

QList<qsizetype> graphemeBoundaries(QStringView text)
{
    return characterBreaks().boundaries(text);
}

bool isWhitespaceOrNewline(char32_t scalar)
{
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85)
        return true;
    // The control characters tested above have no separator category, which is why they need a
    // test of their own.
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

QString trimmed(QStringView text)
{
    return trimEnds(text, [](char16_t unit) { return isWhitespaceOrNewline(unit); });
}

QString trimmedWhiteSpaceProperty(QStringView text)
{
    return trimEnds(text, [](char16_t unit) { return isWhiteSpace(unit); });
}

std::optional<QString> nonBlankTrimmed(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString result = trimmed(*text);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

QString nfc(QStringView text)
{
    return normalize(text, normalizer(unorm2_getNFCInstance));
}
QString nfd(QStringView text)
{
    return normalize(text, normalizer(unorm2_getNFDInstance));
}
QString nfkc(QStringView text)
{
    return normalize(text, normalizer(unorm2_getNFKCInstance));
}
QString nfkd(QStringView text)
{
    return normalize(text, normalizer(unorm2_getNFKDInstance));
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    // Identical units need no normalising. Otherwise U+00E9 and "e" + U+0301 meet in the same NFC
    // form.
    if (a == b)
        return true;
    return nfc(a) == nfc(b);
}

bool sameOptionalText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (!a || !b)
        return !a && !b;
    return canonicallyEqual(*a, *b);
}

// Comparing scalars differs from comparing units above the surrogate range: U+FF21 sorts before
// U+1F600, although the latter's first unit, D83D, is the smaller one. A lone surrogate ties with
// U+FFFD.
std::strong_ordering compareScalars(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = nextScalar(a, i);
        const char32_t y = nextScalar(b, j);
        if (x != y)
            return x <=> y;
    }
    // At least one text is used up here. For "ab" and "abc" this compares false with true, so the
    // shorter sorts first; two finished texts are equal.
    return (i < a.size()) <=> (j < b.size());
}

std::strong_ordering compareNfcScalars(QStringView a, QStringView b)
{
    return compareScalars(nfc(a), nfc(b));
}

QString lowercased(QStringView text)
{
    return icuString(text, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
        return u_strToLower(dest, capacity, icuChars(text), icuLength(text), "", status);
    });
}

// Full mappings can lengthen the text: twenty "ß" get a buffer of 36 units, need 40, and so take
// icuString's second pass.
QString uppercased(QStringView text)
{
    return icuString(text, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
        return u_strToUpper(dest, capacity, icuChars(text), icuLength(text), "", status);
    });
}

// The order matters. Half-width U+FF9E is a letter, and only width folding turns it into the mark
// U+3099 that diacritic removal can drop. With case and diacritics folded, U+00C9 becomes U+00E9,
// then "e" + U+0301, then "e". The last step recomposes whatever is left decomposed; with no
// folding set it is the only change.
QString folded(QStringView text, Folding folding)
{
    QString out = folding & Folding::WidthInsensitive ? widthFolded(text) : text.toString();
    if (folding & Folding::CaseInsensitive) {
        // The callback reads `out` while ICU writes to a separate buffer; `out` is replaced only
        // after the call has returned.
        out = icuString(out, [&](UChar* dest, int32_t capacity, UErrorCode* status) {
            return u_strFoldCase(dest, capacity, icuChars(out), icuLength(out), U_FOLD_CASE_DEFAULT, status);
        });
    }
    if (folding & Folding::DiacriticInsensitive)
        out = withoutNonspacingMarks(nfd(out));
    return nfc(out);
}

std::strong_ordering compare(QStringView a, QStringView b, Folding folding)
{
    return compareScalars(folded(a, folding), folded(b, folding));
}

bool equal(QStringView a, QStringView b, Folding folding)
{
    return folded(a, folding) == folded(b, folding);
}

qsizetype utf8ByteCount(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t scalar = nextScalar(text, i);
        // U+00E9, U+20AC and U+1F600 add 2, 3 and 4 bytes, 9 in all. A lone surrogate adds the 3
        // bytes of U+FFFD.
        bytes += scalar < 0x80 ? 1 : scalar < 0x800 ? 2 : scalar < 0x10000 ? 3 : 4;
    }
    return bytes;
}

std::u32string scalars(QStringView text)
{
    std::u32string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();)
        out.push_back(nextScalar(text, i));
    return out;
}

qsizetype scalarCount(QStringView text)
{
    // Starts from the unit count and takes one off for each surrogate pair, so "A" followed by
    // U+1F600 goes from 3 to 2. Lone surrogates stay counted, which keeps the result equal to the
    // length of scalars().
    qsizetype count = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --count;
            ++i;
        }
    return count;
}

QString fromScalars(const std::u32string& scalars)
{
    QString out;
    // A lower bound: scalars above U+FFFF take two units each, and the string then grows.
    out.reserve(static_cast<qsizetype>(scalars.size()));
    for (char32_t scalar : scalars)
        appendScalar(out, scalar);
    return out;
}

bool isWhiteSpace(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}
bool isEmoji(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI);
}
// Narrower than isEmoji: "#" has the Emoji property but not this one.
bool isEmojiPresentation(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_PRESENTATION);
}
bool isEmojiModifier(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_MODIFIER);
}
bool isEmojiModifierBase(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_EMOJI_MODIFIER_BASE);
}
bool isRegionalIndicator(char32_t scalar)
{
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_REGIONAL_INDICATOR);
}

}  // namespace pellora::Text
