/*
 * Tests the rules for category names, emoji icons and symbol names. Names are compared through a
 * folded key and measured after trimming, in characters as a reader sees them. An icon must be
 * exactly one emoji, which a table of accepted and rejected sequences spells out. Symbol names
 * must match the catalog exactly.
 */
#include "PelloraKit/LibraryStore/CategoryValidation.h"

#include "PelloraKit/LibraryStore/CategoryRepository.h"
#include "PelloraKit/LibraryStore/CategorySymbolCatalog.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using CategoryValidation::comparisonKey;
using CategoryValidation::isValidEmoji;

TEST(CategoryValidationTest, ComparisonKeyFoldsCaseAndWidthButNotDiacritics)
{
    EXPECT_EQ(comparisonKey(u"Travel"), comparisonKey(u"tRAVEL"));
    EXPECT_EQ(comparisonKey(u"ＴＲＡＶＥＬ"), comparisonKey(u"travel"));  // full-width letters
    EXPECT_EQ(comparisonKey(u"  travel\n"), comparisonKey(u"travel"));
    // Accents survive the folding, so café and cafe count as different names.
    EXPECT_NE(comparisonKey(u"café"), comparisonKey(u"cafe"));
    EXPECT_EQ(comparisonKey(u"ガジェット"), comparisonKey(u"ｶﾞｼﾞｪｯﾄ"));  // half-width kana
    // The right side writes each voiced kana as a base letter plus the combining mark U+3099. Its
    // key must equal that of the precomposed spelling.
    EXPECT_EQ(comparisonKey(u"ガジェット"),
              comparisonKey(QString::fromUtf8("\u30AB\u3099\u30B7\u3099\u30A7\u30C3\u30C8")));
}

TEST(CategoryValidationTest, OneEmojiRule)
{
    struct Case {
        const char* label;
        const char* text;
        bool valid;
    };
    // A flag takes two regional indicators and nothing after them. The heart needs U+FE0F because
    // it is shown as text by default. Keycaps and a skin tone on its own are refused although
    // Unicode treats them as emoji.
    const Case cases[] = {
        {"face", "\U0001F600", true},
        {"heart with emoji selector", "\u2764\uFE0F", true},
        {"heart without selector", "\u2764", false},
        {"flag", "\U0001F1EF\U0001F1F5", true},
        {"single regional indicator", "\U0001F1EF", false},
        {"flag plus another scalar", "\U0001F1EF\U0001F1F5\uFE0F", false},
        {"keycap", "1\uFE0F\u20E3", false},
        {"hash keycap", "#\uFE0F\u20E3", false},
        {"two emoji", "\U0001F600\U0001F600", false},
        {"lone skin tone", "\U0001F3FD", false},
        {"hand with skin tone", "\U0001F44B\U0001F3FD", true},
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
        {"trailing joiner", "\U0001F468\u200D", false},
        {"text presentation selector", "\U0001F600\uFE0E", false},
        {"letter", "a", false},
        {"digit with selector", "1\uFE0F", false},
        {"empty", "", false},
        {"space", " ", false},
    };
    // The label goes into the failure message, since many of these sequences look alike or
    // invisible when printed.
    for (const Case& c : cases)
        EXPECT_EQ(isValidEmoji(QString::fromUtf8(c.text)), c.valid) << c.label;
}

TEST(CategoryValidationTest, DraftNameLengthCountsCharacters)
{
    const auto valid = [](const QString& name) { return CategoryDraft{.name = name}.hasValidNameLength(); };
    EXPECT_FALSE(valid(QStringLiteral(" \n\t")));
    // 23 characters in all, but 20 once the outer spaces are trimmed, which is the longest
    // accepted name.
    EXPECT_TRUE(valid(QStringLiteral("  ") + QString(20, QLatin1Char('x')) + QStringLiteral(" ")));
    // The family emoji below takes eight UTF-16 units, so 19 letters plus it give a QString of
    // size 27 that still counts as 20 characters.
    EXPECT_FALSE(valid(QString(21, QLatin1Char('x'))));
    // A family emoji of five scalars is one character.
    EXPECT_TRUE(valid(QString(19, QLatin1Char('x')) + QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467")));
    // Trimming works on the ends alone; the space between a and b stays.
    EXPECT_EQ(CategoryDraft{.name = QStringLiteral("  a b \n")}.trimmedName(), QStringLiteral("a b"));
}

TEST(CategoryValidationTest, SymbolCatalogIsExact)
{
    const auto& symbols = CategorySymbolCatalog::allowedSymbols();
    EXPECT_EQ(symbols.size(), 83);
    for (const char* name : {"folder", "square.grid.2x2", "wrench.and.screwdriver"})
        EXPECT_TRUE(symbols.contains(QLatin1String(name))) << name;
    // The first two differ from catalog names only by a capital letter.
    for (const char* name : {"Folder", "Square.grid.2x2", "trash", ""})
        EXPECT_FALSE(symbols.contains(QLatin1String(name))) << name;
}

}  // namespace
}  // namespace pellora
