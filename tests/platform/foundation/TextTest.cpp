/*
 * Checks the Unicode text helpers: grapheme counting and cutting, trimming, normalisation, case
 * mapping, loose comparison, UTF-8 sizes and scalar properties. The tests are mostly tables of
 * input and expected output, run through the static functions of Text. Shared samples such as the
 * family emoji and the two spellings of one katakana letter recur, so the same string is measured
 * in graphemes, scalars and bytes. Lone surrogates appear in several tables to fix what happens
 * with malformed UTF-16.
 */
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

// Reads up to the terminating null, so a literal passed here cannot carry an embedded U+0000.
QString u(const char16_t* text)
{
    return QString::fromUtf16(text);
}

// Four people joined by three U+200D: one grapheme, 7 scalars, 4 * 2 + 3 = 11 UTF-16 units and 4 *
// 4 + 3 * 3 = 25 UTF-8 bytes.
const QString family = u(u"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
// Two regional indicators form one flag. In a longer run they pair up from the start, so where a
// character ends depends on what comes before it.
const QString flagJapan = u(u"\U0001F1EF\U0001F1F5");
const QString composedGa = u(u"\u30AC");
const QString decomposedGa = u(u"\u30AB\u3099");

// A count of zero or less gives an empty string.
QString repeated(const QString& text, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

}  // namespace

TEST(TextTest, GraphemeCountCountsUserPerceivedCharacters)
{
    // Counts are in grapheme clusters, so combining marks, joiners, skin tones and variation
    // selectors add nothing of their own. CR LF is one cluster, and two adjacent flags are two,
    // although all four of their scalars are regional indicators.
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {u(u""), 0},
        {u(u"abc"), 3},
        {family, 1},
        {flagJapan, 1},
        {flagJapan + flagJapan, 2},
        {u(u"e\u0301"), 1},
        {u(u"\r\n"), 1},
        {u(u"\u1100\u1161\u11A8"), 1},    // Hangul syllable from jamo
        {u(u"\U0001F44D\U0001F3FD"), 1},  // thumbs up with skin tone
        {u(u"\u2764\uFE0F!"), 2},
        {QString(QChar(0xD800)) + u(u"a"), 2},  // a lone surrogate is a character of its own
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::graphemeCount(c.text), c.count) << c.text.toStdString();
}

TEST(TextTest, PrefixKeepsWholeCharacters)
{
    // One unbroken run of 16002 regional indicators, 32004 UTF-16 units long. A cut by units or
    // scalars, or one that loses track of the pairing, would split a flag or return the wrong
    // number of them.
    const QString flags8001 = repeated(flagJapan, 8001);
    const QString cut = Text::prefixGraphemes(flags8001, 8000);
    EXPECT_EQ(cut, repeated(flagJapan, 8000));
    EXPECT_EQ(Text::graphemeCount(cut), 8000);

    const struct {
        QString text;
        // The count may lie outside the text: more than it holds returns the whole text, and zero
        // or a negative count returns an empty one.
        qsizetype count;
        QString prefix;
    } cases[] = {
        {u(u"e\u0301x"), 1, u(u"e\u0301")},
        {family + u(u"a"), 1, family},
        {u(u"abc"), 5, u(u"abc")},
        {u(u"abc"), 3, u(u"abc")},
        {u(u"e\u0301x"), 2, u(u"e\u0301x")},
        {u(u"e\u0301x"), 3, u(u"e\u0301x")},
        {family + u(u"a"), 2, family + u(u"a")},
        {u(u"abc"), 0, u(u"")},
        {u(u"abc"), -1, u(u"")},
        {u(u""), 3, u(u"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::prefixGraphemes(c.text, c.count), c.prefix) << c.text.toStdString() << " " << c.count;
}

// Inner whitespace stays, as the double space in the last row shows, and a combining mark before
// the trailing space is kept with its letter.
TEST(TextTest, TrimRemovesTheWhitespaceAndNewlineSetAtBothEndsOnly)
{
    const struct {
        QString text;
        QString trimmed;
    } cases[] = {
        {u(u"  a b  "), u(u"a b")},
        {u(u"\t\n\u000B\u000C\r a"), u(u"a")},
        {u(u"\u00A0a\u3000"), u(u"a")},  // Zs
        {u(u"\u2028a\u2029"), u(u"a")},  // Zl, Zp
        {u(u"\u0085a\u0085"), u(u"a")},
        {u(u"\u200Ba\u200B"), u(u"\u200Ba\u200B")},  // zero-width space is a format character
        {u(u"a\u0301 "), u(u"a\u0301")},
        {u(u" \t\n"), u(u"")},
        {u(u"Machine  Learning"), u(u"Machine  Learning")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::trimmed(c.text), c.trimmed) << c.text.toStdString();
        // The two trimming functions have to agree on every row here, so a change to the character
        // set of one needs the same change in the other.
        EXPECT_EQ(Text::trimmedWhiteSpaceProperty(c.text), c.trimmed) << c.text.toStdString();
        // Text that trims to nothing becomes nullopt, so a caller needs one check for missing and
        // blank input.
        EXPECT_EQ(Text::nonBlankTrimmed(c.text), c.trimmed.isEmpty() ? std::nullopt : std::optional(c.trimmed))
            << c.text.toStdString();
    }
    EXPECT_EQ(Text::nonBlankTrimmed(std::nullopt), std::nullopt);
    EXPECT_EQ(Text::nonBlankTrimmed(QString()), std::nullopt);
}

TEST(TextTest, TagNormalisationPipeline)
{
    // NFKC, then trim, then locale-independent lower case.
    const auto normalize = [](const QString& text) { return Text::lowercased(Text::trimmed(Text::nfkc(text))); };
    const struct {
        QString text;
        QString normalized;
    } cases[] = {
        {u(u"  \uFF34\uFF52\uFF41\uFF56\uFF45\uFF2C\n"), u(u"travel")},
        {u(u"\uFB01le"), u(u"file")},
        {u(u"\t \n"), u(u"")},
        {u(u"Machine  Learning"), u(u"machine  learning")},
        {u(u"\uFF76\uFF9E"), composedGa},  // half-width katakana with voiced mark
        {u(u"\u2460\u00B2"), u(u"12")},
        {u(u"\u0130stanbul"), u(u"i\u0307stanbul")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.text), c.normalized) << c.text.toStdString();
}

// The canonical forms (nfc, nfd) only join or split marks and leave the fi ligature alone. The
// compatibility forms (nfkc, nfkd) also replace it with plain letters, which cannot be undone, so
// the two kinds are not interchangeable for stored text.
TEST(TextTest, NormalisationForms)
{
    const struct {
        // A plain function pointer lets one table drive all four forms; they must keep this exact
        // signature for the rows to compile.
        QString (*form)(QStringView);
        QString text;
        QString result;
    } cases[] = {
        {Text::nfc, u(u"e\u0301"), u(u"\u00E9")},  {Text::nfc, decomposedGa, composedGa},
        {Text::nfc, u(u"\uFB01"), u(u"\uFB01")},   {Text::nfd, u(u"\u00E9"), u(u"e\u0301")},
        {Text::nfd, composedGa, decomposedGa},     {Text::nfkc, u(u"\uFB01"), u(u"fi")},
        {Text::nfkc, u(u"\uFF21"), u(u"A")},       {Text::nfkd, u(u"\u2460"), u(u"1")},
        {Text::nfkd, u(u"\u00E9"), u(u"e\u0301")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.form(c.text), c.result) << c.text.toStdString();
}

TEST(TextTest, CanonicalEquivalenceAndScalarOrder)
{
    // Equality here is canonical only: composed and decomposed spellings match, while case and
    // compatibility differences still count.
    EXPECT_TRUE(Text::canonicallyEqual(composedGa, decomposedGa));
    EXPECT_TRUE(Text::canonicallyEqual(u(u"\u212B"), u(u"\u00C5")));  // angstrom sign and letter
    EXPECT_FALSE(Text::canonicallyEqual(u(u"\uFB01"), u(u"fi")));     // only compatibility-equal
    EXPECT_FALSE(Text::canonicallyEqual(u(u"a"), u(u"A")));
    EXPECT_TRUE(Text::sameOptionalText(composedGa, decomposedGa));
    EXPECT_TRUE(Text::sameOptionalText(std::nullopt, std::nullopt));
    // A null QString inside an optional is still a value, so it differs from nullopt in both
    // argument positions.
    EXPECT_FALSE(Text::sameOptionalText(QString(), std::nullopt));
    EXPECT_FALSE(Text::sameOptionalText(std::nullopt, QString()));
    EXPECT_FALSE(Text::sameOptionalText(u(u"a"), u(u"A")));

    // Both sides are compared in NFC, so e with a combining accent equals U+00E9 rather than
    // sorting next to plain e. A proper prefix sorts first, and capital B (U+0042) precedes small
    // a (U+0061).
    const struct {
        QString a;
        QString b;
        std::strong_ordering order;
    } cases[] = {
        {u(u"a"), u(u"b"), std::strong_ordering::less},
        {u(u"ab"), u(u"a"), std::strong_ordering::greater},
        {u(u""), u(u"a"), std::strong_ordering::less},
        {u(u"e\u0301"), u(u"\u00E9"), std::strong_ordering::equal},
        // Scalar order, not UTF-16 order: U+FF5E sorts before U+1F600 although its unit is larger.
        {u(u"\uFF5E"), u(u"\U0001F600"), std::strong_ordering::less},
        {u(u"B"), u(u"a"), std::strong_ordering::less},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text::compareNfcScalars(c.a, c.b), c.order) << c.a.toStdString() << " vs " << c.b.toStdString();
}

TEST(TextTest, CaseMappingIgnoresTheMachineLocale)
{
    const struct {
        QString text;
        QString lower;
        QString upper;
    } cases[] = {
        {u(u"\u0130"), u(u"i\u0307"), u(u"\u0130")},
        {u(u"I"), u(u"i"), u(u"I")},
        {u(u"i"), u(u"i"), u(u"I")},
        {u(u"Stra\u00DFe"), u(u"stra\u00DFe"), u(u"STRASSE")},
        {u(u"\uFF34\uFF52"), u(u"\uFF54\uFF52"), u(u"\uFF34\uFF32")},
        {u(u"\u30AC1"), u(u"\u30AC1"), u(u"\u30AC1")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::lowercased(c.text), c.lower) << c.text.toStdString();
        EXPECT_EQ(Text::uppercased(c.text), c.upper) << c.text.toStdString();
    }
}

TEST(TextTest, InsensitiveComparison)
{
    using F = Text::Folding;
    const struct {
        QString a;
        QString b;
        // Flags combine with | and each lifts one kind of difference. Full-width ABC equals "ABC"
        // with width folding alone, but needs case folding too before it equals "abc". Even with
        // None, canonically equivalent spellings are equal.
        F folding;
        bool equal;
    } cases[] = {
        {u(u"Stra\u00DFe"), u(u"STRASSE"), F::CaseInsensitive, true},
        {u(u"\uFF21\uFF22\uFF23"), u(u"abc"), F::CaseInsensitive | F::WidthInsensitive, true},
        {u(u"\uFF21\uFF22\uFF23"), u(u"ABC"), F::WidthInsensitive, true},
        {u(u"\uFF21\uFF22\uFF23"), u(u"abc"), F::WidthInsensitive, false},
        {u(u"\uFF76\uFF9E"), composedGa, F::WidthInsensitive, true},
        {u(u"caf\u00E9"), u(u"cafe"), F::DiacriticInsensitive, true},
        {u(u"caf\u00E9"), u(u"cafe"), F::CaseInsensitive | F::WidthInsensitive, false},
        {u(u"CAF\u00C9"), u(u"cafe"), F::CaseInsensitive | F::DiacriticInsensitive, true},
        {composedGa, u(u"\u30AB"), F::DiacriticInsensitive, true},
        {u(u"e\u0301"), u(u"\u00E9"), F::None, true},
        {u(u"a"), u(u"A"), F::None, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::equal(c.a, c.b, c.folding), c.equal) << c.a.toStdString() << " vs " << c.b.toStdString();
        // compare must return zero exactly when equal says true. The sign of a nonzero result is
        // not checked here.
        EXPECT_EQ(Text::compare(c.a, c.b, c.folding) == 0, c.equal) << c.a.toStdString();
    }
}

// Sizes follow UTF-8: one byte for a, two for U+00E9, three for the katakana letter, four for an
// emoji. A lone surrogate counts as the three bytes of U+FFFD.
TEST(TextTest, Utf8ByteCount)
{
    const struct {
        QString text;
        qsizetype bytes;
    } cases[] = {
        {u(u""), 0},           {u(u"a"), 1}, {u(u"\u00E9"), 2},           {composedGa, 3},
        {u(u"\U0001F600"), 4}, {family, 25}, {QString(QChar(0xDC00)), 3},  // written as U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::utf8ByteCount(c.text), c.bytes) << c.text.toStdString();
        // The row with the lone surrogate is left out of the comparison with Qt's own conversion;
        // its size is fixed by the table alone.
        if (!c.text.contains(QChar(0xDC00))) {
            EXPECT_EQ(Text::utf8ByteCount(c.text), c.text.toUtf8().size());
        }
    }
}

TEST(TextTest, ScalarsAndProperties)
{
    EXPECT_EQ(Text::scalars(family).size(), 7u);
    EXPECT_EQ(Text::fromScalars(Text::scalars(family)), family);
    // An unpaired surrogate turns into one U+FFFD, so malformed text does not survive the round
    // trip through scalars and back.
    EXPECT_EQ(Text::scalars(QString(QChar(0xD83D))), std::u32string(1, U'\uFFFD'));

    // Flags not named in a row are still checked as false, so each row tests six properties. The
    // digit and the number sign have the emoji property because they can start keycap sequences,
    // so isEmoji alone does not mean a character is drawn as an emoji.
    const struct {
        char32_t scalar;
        // A property left out is false.
        bool emoji = false, presentation = false, modifier = false, modifierBase = false, regional = false,
             whiteSpace = false;
    } cases[] = {
        {.scalar = U'\U0001F600', .emoji = true, .presentation = true},
        {.scalar = U'\u2764', .emoji = true},  // heart: text presentation by default
        {.scalar = U'#', .emoji = true},
        {.scalar = U'7', .emoji = true},
        {.scalar = U'\U0001F3FD', .emoji = true, .presentation = true, .modifier = true},
        {.scalar = U'\U0001F44D', .emoji = true, .presentation = true, .modifierBase = true},
        {.scalar = U'\U0001F1EF', .emoji = true, .presentation = true, .regional = true},
        {.scalar = U'a'},
        {.scalar = U'\u3000', .whiteSpace = true},
        {.scalar = U'\u0085', .whiteSpace = true},
        {.scalar = U'\u200B'},
    };
    for (const auto& c : cases) {
        // Printed as a decimal number on failure: the number sign shows up as 35.
        SCOPED_TRACE(static_cast<unsigned>(c.scalar));
        EXPECT_EQ(Text::isEmoji(c.scalar), c.emoji);
        EXPECT_EQ(Text::isEmojiPresentation(c.scalar), c.presentation);
        EXPECT_EQ(Text::isEmojiModifier(c.scalar), c.modifier);
        EXPECT_EQ(Text::isEmojiModifierBase(c.scalar), c.modifierBase);
        EXPECT_EQ(Text::isRegionalIndicator(c.scalar), c.regional);
        EXPECT_EQ(Text::isWhiteSpace(c.scalar), c.whiteSpace);
    }
}
