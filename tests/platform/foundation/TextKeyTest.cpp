/*
 * Checks that a TextKey stands for its text in composed form, so canonically equivalent strings
 * share one entry in hashed and ordered containers alike. Equality, both hash functions and the
 * ordering must agree on that form.
 */
#include "platform/foundation/TextKey.h"

#include <QHash>
#include <QSet>
#include <gtest/gtest.h>
#include <map>
#include <unordered_map>

using pellora::TextKey;

namespace {
// The same katakana letter as one code unit, and as a base letter followed by a combining voiced
// mark.
const QString composedGa = QString::fromUtf16(u"\u30AC");
const QString decomposedGa = QString::fromUtf16(u"\u30AB\u3099");
}  // namespace

TEST(TextKeyTest, CanonicallyEquivalentTextsAreOneKeyInEveryContainer)
{
    EXPECT_EQ(TextKey(composedGa), TextKey(decomposedGa));
    EXPECT_EQ(TextKey(decomposedGa).text(), composedGa);

    std::unordered_map<TextKey, int> unordered;
    unordered[TextKey(composedGa)] = 1;
    // This must find the entry made above, giving 1 + 1 = 2; unequal hashes would leave two
    // entries.
    unordered[TextKey(decomposedGa)] += 1;
    EXPECT_EQ(unordered.size(), 1u);
    EXPECT_EQ(unordered.at(TextKey(composedGa)), 2);

    QHash<TextKey, int> hash;
    hash.insert(TextKey(decomposedGa), 1);
    EXPECT_TRUE(hash.contains(TextKey(composedGa)));

    QSet<TextKey> set{TextKey(composedGa), TextKey(decomposedGa)};
    EXPECT_EQ(set.size(), 1);

    std::map<TextKey, int> ordered{{TextKey(composedGa), 1}};
    EXPECT_EQ(ordered.count(TextKey(decomposedGa)), 1u);
}

TEST(TextKeyTest, OrdersByScalarsOfTheComposedForm)
{
    // The accented a composes to U+00E1 and so sorts after b (U+0062); by its decomposed form it
    // would land between a and b.
    std::map<TextKey, int> ordered;
    for (const char16_t* text : {u"\U0001F600", u"\uFF5E", u"b", u"a\u0301", u"a", u"B"})
        ordered[TextKey(QString::fromUtf16(text))] = 0;
    QStringList keys;
    for (const auto& [key, value] : ordered)
        keys << key.text();
    EXPECT_EQ(keys,
              (QStringList{"B", "a", "b", QString::fromUtf16(u"\u00E1"), QString::fromUtf16(u"\uFF5E"),
                           QString::fromUtf16(u"\U0001F600")}));
}
