/*
 * Checks how tag names are brought to a canonical form and how tags use that form for their name,
 * aliases, lookup keys and sort order. Text goes through compatibility normalization, trimming and
 * lowercasing. Tag::make and mergeAliases store the result, while setName and setAliases keep what
 * they are given, which the tests use to plant names that are not canonical. The last test runs
 * against a store and shows that deleting a tag or a bookmark leaves the other side of the
 * relation in place.
 */
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/Text.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::FieldWrites;

TEST(TagNameTest, NormalizesByCompatibilityTrimAndPosixLowerCase)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("  ＴｒａｖｅＬ\n"), QStringLiteral("travel")},
        {QStringLiteral("ﬁle"), QStringLiteral("file")},
        {QStringLiteral("\t \n"), QString()},
        {QStringLiteral("Machine  Learning"), QStringLiteral("machine  learning")},
        {QStringLiteral("İstanbul"), QStringLiteral("i\u0307stanbul")},
        {QStringLiteral("ｶﾀｶﾅ"), QStringLiteral("カタカナ")},
        {QStringLiteral("①²"), QStringLiteral("12")},
        {QStringLiteral("\u3000Tokyo\u2029"), QStringLiteral("tokyo")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TagName::normalize(c.input), c.expected) << c.input.toStdString();
}

TEST(TagNameTest, AsciiTextNormalizesAsThroughTheFullPath)
{
    // The reference runs the steps one after another in this order, so normalize may take a
    // shorter way for ASCII as long as the outcome is the same.
    const auto full = [](const QString& text) { return Text::lowercased(Text::trimmed(Text::nfkc(text))); };
    QString everyAscii;
    for (char16_t unit = 0; unit < 0x80; ++unit) {
        const QString one(QChar{unit});
        EXPECT_EQ(TagName::normalize(one), full(one)) << int(unit);
        // Between two letters the unit is no longer at an edge, so a blank that is trimmed when
        // alone has to survive here. The Z also makes lowercasing necessary in each round.
        EXPECT_EQ(TagName::normalize(QStringLiteral("a") + one + QStringLiteral("Z")),
                  full(QStringLiteral("a") + one + QStringLiteral("Z")))
            << int(unit);
        everyAscii += one;
    }
    for (const QString& text : {everyAscii, QStringLiteral("\x1c\x1f kept\x1c\x1f"), QStringLiteral(" \t\r\n\v\f"),
                                QStringLiteral("already lower"), QString(), QStringLiteral(" Mixed Case \n")})
        EXPECT_EQ(TagName::normalize(text), full(text)) << text.toStdString();
}

TEST(TagTest, SchemaHasFourFieldsInOrder)
{
    EXPECT_EQ(test::fieldNames(Tag::recordType()), QStringList({"id", "name", "aliases", "bookmarks"}));
    // A tag built without Tag::make has an id but no alias or bookmark list at all, which is
    // different from an empty list.
    auto fresh = std::make_shared<Tag>();
    EXPECT_EQ(fresh->name(), QString());
    EXPECT_FALSE(fresh->aliases());
    EXPECT_FALSE(fresh->bookmarks());
    EXPECT_FALSE(fresh->id().isNull());
}

TEST(TagTest, NewTagNormalizesNameAndMergesAliases)
{
    const QUuid id = QUuid::createUuid();
    // "APPLE" folds to the tag's own name and is dropped, "Mac" and " mac" fold to one alias, and
    // the empty string disappears. Five inputs leave "iphone" and "mac", in sorted order.
    auto tag = Tag::make(
        id, QStringLiteral("  Apple  "),
        {QStringLiteral("APPLE"), QStringLiteral("Mac"), QStringLiteral(" mac"), QString(), QStringLiteral("iPhone")});
    EXPECT_EQ(tag->id(), id);
    EXPECT_EQ(tag->name(), QStringLiteral("apple"));
    EXPECT_EQ(tag->aliases(), QStringList({"iphone", "mac"}));
    ASSERT_TRUE(tag->bookmarks());
    EXPECT_TRUE(tag->bookmarks()->isEmpty());
}

TEST(TagTest, MergeAliasesWritesOnlyWhatChanges)
{
    auto stored = std::make_shared<Tag>();
    stored->setName(QStringLiteral("Apple"));
    stored->setAliases(QStringList{QStringLiteral("apple"), QStringLiteral("Fruit")});
    // The recorder is created after the setters have run, so it lists just the fields that
    // mergeAliases writes.
    FieldWrites writes(*stored);
    stored->mergeAliases({});
    EXPECT_EQ(stored->name(), QStringLiteral("apple"));
    EXPECT_EQ(stored->aliases(), QStringList({"fruit"}));
    EXPECT_EQ(writes.names, QStringList({"name", "aliases"}));

    auto absent = std::make_shared<Tag>();
    absent->setName(QStringLiteral("x"));
    FieldWrites absentWrites(*absent);
    // A missing alias list becomes an empty one, which counts as a write. The name "x" is already
    // canonical and is left alone.
    absent->mergeAliases({});
    EXPECT_EQ(absent->aliases(), QStringList());
    EXPECT_EQ(absentWrites.names, QStringList({"aliases"}));

    auto canonical = std::make_shared<Tag>();
    canonical->setName(QStringLiteral("apple"));
    canonical->setAliases(QStringList{QStringLiteral("fruit"), QStringLiteral("mac")});
    FieldWrites none(*canonical);
    // "MAC" folds to an alias already held and " Apple " to the name, so nothing is new and no
    // field is written.
    canonical->mergeAliases({QStringLiteral("MAC"), QStringLiteral(" Apple ")});
    EXPECT_TRUE(none.names.isEmpty());
}

TEST(TagTest, MergeAliasesKeepsExistingAndOrdersByComposedScalars)
{
    auto tag = Tag::make(QUuid::createUuid(), QStringLiteral("café"), {QStringLiteral("zeta")});
    // A decomposed form of the name is the name itself; "É" sorts after "z" by scalar value.
    tag->mergeAliases({QStringLiteral("cafe\u0301"), QStringLiteral("Éclair"), QStringLiteral("alpha")});
    EXPECT_EQ(tag->aliases(), QStringList({"alpha", "zeta", "éclair"}));
}

TEST(TagTest, NormalizedKeys)
{
    auto tag = std::make_shared<Tag>();
    tag->setName(QStringLiteral("apple"));
    // The raw aliases bypass normalization on the way in, so the keys must be normalized when they
    // are built. The blank alias gives no key, and neither does the empty name of a fresh tag.
    tag->setAliases(QStringList{QStringLiteral("Mac"), QStringLiteral(" ")});
    EXPECT_EQ(tag->normalizedKeys(), QSet<TextKey>({TextKey(QStringLiteral("apple")), TextKey(QStringLiteral("mac"))}));
    EXPECT_TRUE(std::make_shared<Tag>()->normalizedKeys().isEmpty());
}

TEST(TagCollectionTest, FirstTagOfEachNameSortedByName)
{
    auto b1 = Tag::make(QUuid::createUuid(), QStringLiteral("b"), {});
    auto a = Tag::make(QUuid::createUuid(), QStringLiteral("a"), {});
    auto b2 = Tag::make(QUuid::createUuid(), QStringLiteral("b"), {});
    const auto sorted = TagCollection::sortedUniqueByName({b1, a, b2});
    ASSERT_EQ(sorted.size(), 2);
    EXPECT_EQ(sorted[0], a);
    // Shared pointers compare by identity, so this tells b1 from b2 and shows that the earlier tag
    // in the input wins.
    EXPECT_EQ(sorted[1], b1);
}

TEST(TagTest, DeletingTagOrLastBookmarkKeepsTheOther)
{
    test::LibraryStore store;
    auto tag = Tag::make(QUuid::createUuid(), QStringLiteral("news"), {});
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://a.example/"), .tags = QList{tag}});
    store.context.insert(bookmark);
    store.context.save();

    store.context.deleteRecord(tag);
    store.context.save();
    ASSERT_EQ(store.context.fetch<Bookmark>().size(), 1);
    EXPECT_TRUE(store.context.fetch<Bookmark>().first()->tags()->isEmpty());

    auto other = Tag::make(QUuid::createUuid(), QStringLiteral("tech"), {});
    // Neither tag is inserted by hand; "tech" reaches the store through the bookmark's tag list
    // and outlives the bookmark. "news" was deleted above, so one tag remains.
    bookmark->setTags(QList{other});
    store.context.save();
    store.context.deleteRecord(bookmark);
    store.context.save();
    const auto tags = store.context.fetch<Tag>();
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags.first()->name(), QStringLiteral("tech"));
    EXPECT_TRUE(tags.first()->bookmarks()->isEmpty());
}

}  // namespace
}  // namespace pellora
