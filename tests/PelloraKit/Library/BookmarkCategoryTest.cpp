/*
 * Checks the fixed category table, the two ways a text is turned into a category, and the policy
 * for the fallback category. Labels from older data go through fromLegacyName, which answers with
 * a category for every input tried here, while fromMatchingName may answer with nothing.
 * matchesName compares one category against its localized names, so those cases depend on the
 * texts in the catalog. The tests share no state and can run in any order.
 */
#include "PelloraKit/Library/BookmarkCategory.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"

#include "PelloraKit/Library/KitLocalization.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace BuiltInCategory;

TEST(BookmarkCategoryTest, FixedIdentifiersAndTable)
{
    // The last group of the identifier is hexadecimal, so the entries ending in 0a and 0b are
    // numbers ten and eleven.
    EXPECT_EQ(Uuid::text(id(BookmarkCategory::recipe)), QStringLiteral("10000000-0000-4000-8000-000000000001"));
    EXPECT_EQ(id(BookmarkCategory::sports), *Uuid::parse(u"10000000-0000-4000-8000-00000000000a"));
    EXPECT_EQ(id(BookmarkCategory::other), *Uuid::parse(u"10000000-0000-4000-8000-00000000000b"));
    EXPECT_EQ(CategoryAssignmentPolicy::fallbackCategoryID(), id(BookmarkCategory::other));
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        EXPECT_EQ(fromId(id(category)), category);
    EXPECT_EQ(fromId(Uuid::random()), std::nullopt);
}

TEST(BookmarkCategoryTest, LegacyLabels)
{
    struct Case {
        std::optional<QString> label;
        BookmarkCategory expected;
    };
    // Labels match as a whole after trimming and without regard to case: "TECHNOLOGY" is found,
    // but "tech news" is not and falls to other, as do empty and absent labels.
    const Case cases[] = {
        {QStringLiteral("Food"), BookmarkCategory::recipe},
        {QStringLiteral(" 旅 "), BookmarkCategory::travel},
        {QStringLiteral("TECHNOLOGY"), BookmarkCategory::development},
        {QStringLiteral("サッカー"), BookmarkCategory::sports},
        {QStringLiteral("tech news"), BookmarkCategory::other},
        {QString(), BookmarkCategory::other},
        {std::nullopt, BookmarkCategory::other},
        {QStringLiteral("レシピ"), BookmarkCategory::recipe},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fromLegacyName(c.label), c.expected) << c.label.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(BookmarkCategoryTest, NamesMatchInAnyContentLanguageIgnoringCaseAndDiacriticsButNotWidth)
{
    const QString english
        = KitLocalization::localized(QStringLiteral("category.recipe"), Locale::fromIdentifier(QStringLiteral("en")));
    ASSERT_EQ(english, QStringLiteral("Recipes"));  // the catalog's English text, on which the cases below rely
    EXPECT_TRUE(matchesName(BookmarkCategory::recipe, QStringLiteral("レシピ")));
    EXPECT_TRUE(matchesName(BookmarkCategory::recipe, QStringLiteral("  レシピ\n")));
    EXPECT_TRUE(matchesName(BookmarkCategory::recipe, QStringLiteral("RECIPES")));
    EXPECT_TRUE(matchesName(BookmarkCategory::recipe, QStringLiteral("Récipes")));
    // Full-width letters are different characters here, unlike the accented é above, which is
    // folded to e.
    EXPECT_FALSE(matchesName(BookmarkCategory::recipe, QStringLiteral("Ｒｅｃｉｐｅｓ")));
    EXPECT_FALSE(matchesName(BookmarkCategory::recipe, QStringLiteral("レシピ集")));
    // A name that is blank after trimming must match nothing.
    EXPECT_FALSE(matchesName(BookmarkCategory::recipe, QStringLiteral(" \n")));
    EXPECT_FALSE(matchesName(BookmarkCategory::recipe, QString()));
    const QString korean
        = KitLocalization::localized(QStringLiteral("category.travel"), Locale::fromIdentifier(QStringLiteral("ko")));
    EXPECT_TRUE(matchesName(BookmarkCategory::travel, korean));

    // Unlike fromLegacyName, no match gives nullopt here, so a caller can tell "no category" from
    // a real match on other, as in the last case.
    EXPECT_EQ(fromMatchingName(std::nullopt), std::nullopt);
    EXPECT_EQ(fromMatchingName(QStringLiteral("nothing like a category")), std::nullopt);
    EXPECT_EQ(fromMatchingName(QStringLiteral("その他")), BookmarkCategory::other);
}

TEST(BookmarkCategoryTest, AssignmentPolicyTurnsTheFallbackIntoAbsence)
{
    const QUuid fallback = CategoryAssignmentPolicy::fallbackCategoryID();
    const QUuid recipe = id(BookmarkCategory::recipe);
    // The fallback id means "not categorized": it becomes nullopt on the way out, and nullopt
    // becomes the fallback again in resolvedCategoryID.
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryID(fallback), std::nullopt);
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryID(recipe), recipe);
    EXPECT_EQ(CategoryAssignmentPolicy::resolvedCategoryID(std::nullopt), fallback);
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryName(QStringLiteral("x"), fallback), std::nullopt);
    EXPECT_EQ(CategoryAssignmentPolicy::specificCategoryName(QStringLiteral("x"), recipe), QStringLiteral("x"));
}

}  // namespace
}  // namespace pellora
