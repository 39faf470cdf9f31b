/*
 * Pins the identifiers, order and lookups of the built-in bookmark categories, and the policy that
 * treats the fallback category as no category. Lookup by raw value is strict, while lookup of
 * legacy labels is lenient and ends in the fallback when nothing matches.
 */
#include "PelloraKit/BookmarkCategory.h"
#include "PelloraKit/CategoryAssignmentPolicy.h"

#include "platform/foundation/Uuid.h"

#include <QSet>
#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(BookmarkCategoryTest, FixedIdentifiersAndTable)
{
    const auto& all = BookmarkCategory::allCases();
    // An ASSERT, because the loop below indexes all 11 entries.
    ASSERT_EQ(all.size(), 11u);
    EXPECT_EQ(Uuid::text(BookmarkCategory(BookmarkCategory::recipe).id()), QStringLiteral("10000000-0000-4000-8000-000000000001"));
    // The last group counts in hexadecimal, so the tenth category ends in 0a and the eleventh in
    // 0b.
    EXPECT_EQ(BookmarkCategory(BookmarkCategory::sports).id(), *Uuid::parse(u"10000000-0000-4000-8000-00000000000a"));
    EXPECT_EQ(BookmarkCategory(BookmarkCategory::other).id(), *Uuid::parse(u"10000000-0000-4000-8000-00000000000b"));
    EXPECT_EQ(CategoryAssignmentPolicy::fallbackCategoryID(), BookmarkCategory(BookmarkCategory::other).id());
    // Position, sort index and id have to agree: entry i reports i as its index, and looking up
    // its id leads back to the same entry.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(all[i].sortIndex(), i);
        EXPECT_EQ(BookmarkCategory::fromId(all[i].id()), all[i]);
        EXPECT_EQ(all[i].localizationKey(), QStringLiteral("category.") + all[i].caseName());
    }
    EXPECT_EQ(BookmarkCategory(BookmarkCategory::development).symbolName(),
              QStringLiteral("chevron.left.forwardslash.chevron.right"));
}

TEST(BookmarkCategoryTest, RawValueIsExactUpToCanonicalEquivalence)
{
    EXPECT_EQ(BookmarkCategory::fromRawValue(u"その他"), BookmarkCategory(BookmarkCategory::other));
    // Spelled with base kana followed by the combining mark U+3099, so U+30AB U+3099 has to match
    // the single character U+30AC. The case name, a leading space and the localization key are all
    // refused below.
    EXPECT_EQ(BookmarkCategory::fromRawValue(QString::fromUtf8("\u30AB\u3099\u30B7\u3099\u30A7\u30C3\u30C8")),
              BookmarkCategory(BookmarkCategory::gadget));
    EXPECT_EQ(BookmarkCategory::fromRawValue(u"other"), std::nullopt);
    EXPECT_EQ(BookmarkCategory::fromRawValue(u" その他"), std::nullopt);
    EXPECT_EQ(BookmarkCategory::fromRawValue(u"category.other"), std::nullopt);
}

TEST(BookmarkCategoryTest, HashingFollowsTheCase)
{
    // Three entries with one duplicate leave two, which needs equal cases to hash and compare
    // alike.
    QSet<BookmarkCategory> set{BookmarkCategory::news, BookmarkCategory::news, BookmarkCategory::politics};
    EXPECT_EQ(set.size(), 2);
}

TEST(BookmarkCategoryTest, LegacyLabels)
{
    struct Case {
        std::optional<QString> label;
        BookmarkCategory expected;
    };
    // Surrounding spaces and upper case are accepted here, unlike in fromRawValue(). A label has
    // to match as a whole: "tech news" gives other, not development or news. Empty and absent
    // labels give other as well.
    const Case cases[] = {
        {QStringLiteral("Food"), BookmarkCategory::recipe},
        {QStringLiteral(" 旅 "), BookmarkCategory::travel},
        {QStringLiteral("TECHNOLOGY"), BookmarkCategory::development},
        {QStringLiteral("サッカー"), BookmarkCategory::sports},
        {QStringLiteral("tech news"), BookmarkCategory::other},
        {QString(), BookmarkCategory::other},
        {std::nullopt, BookmarkCategory::other},
        {QStringLiteral("レシピ"), BookmarkCategory::recipe},
        {QStringLiteral("その他"), BookmarkCategory::other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BookmarkCategory::legacyName(c.label), c.expected) << c.label.value_or(QStringLiteral("<none>")).toStdString();
}

// The two directions differ: specificCategoryID() turns the fallback id into nullopt, and
// resolvedCategoryID() turns nullopt back into the fallback id.
TEST(BookmarkCategoryTest, AssignmentPolicyTurnsTheFallbackIntoAbsence)
{
    const QUuid fallback = CategoryAssignmentPolicy::fallbackCategoryID();
    const QUuid recipe = BookmarkCategory(BookmarkCategory::recipe).id();
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryID(fallback), std::nullopt);
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryID(recipe), recipe);
    EXPECT_EQ(CategoryAssignmentPolicy::resolvedCategoryID(std::nullopt), fallback);
    // The id decides, not the name: the same "x" is dropped with the fallback id and kept with the
    // recipe id.
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryName(QStringLiteral("x"), fallback), std::nullopt);
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryName(QStringLiteral("x"), recipe), QStringLiteral("x"));
}

}  // namespace
}  // namespace pellora
