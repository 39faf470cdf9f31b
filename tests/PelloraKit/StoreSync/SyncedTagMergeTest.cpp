/*
 * Checks how tags that mean the same are grouped and merged. A tag's keys are its normalised name
 * and aliases, and duplicateGroups() puts tags together when they share a key, directly or through
 * other tags. merge() then picks the tag with the most bookmarks and collects the other texts as
 * its aliases. The checks work on plain records, without a store.
 */
#include "PelloraKit/StoreSync/SyncedTagMerge.h"

#include "platform/foundation/Uuid.h"

#include "StoreSyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace test;

SyncedTagRecord tag(QUuid id, const char* name, QStringList aliases = {}, qint64 bookmarkCount = 0)
{
    return {id, QString::fromUtf8(name), aliases, bookmarkCount};
}

// Reduces groups to their ids, so that the order of groups and members can be compared directly.
QList<QList<QUuid>> ids(const QList<QList<SyncedTagRecord>>& groups)
{
    QList<QList<QUuid>> result;
    for (const auto& group : groups) {
        QList<QUuid> members;
        for (const auto& record : group)
            members.append(record.id);
        result.append(members);
    }
    return result;
}

struct GroupCase {
    const char* name;
    QList<SyncedTagRecord> input;
    QList<QList<QUuid>> groups;
};

TEST(SyncedTagMergeTest, GroupsTagsSharingAKeyDirectlyOrThroughAChain)
{
    // Joining can link groups that began apart. With A "a", C "c", B "A" and D "C" there are two
    // groups until P brings the aliases "a" and "c"; P enters A's group and C's members follow,
    // giving A, B, P, C, D. Tags without a partner are left out.
    const QList<GroupCase> cases{
        {"case, spaces and compatibility forms",
         {tag(idA, "Swift"), tag(idB, " swift\n"), tag(idC, "ｓｗｉｆｔ")},
         {{idA, idB, idC}}},
        {"an alias joins another tag's name", {tag(idA, "cpp"), tag(idB, "C++", {"CPP"})}, {{idA, idB}}},
        {"a joining tag listed after the first member, then the other set",
         {tag(idA, "a"), tag(idC, "c"), tag(idB, "b", {"A", "C"})},
         {{idA, idB, idC}}},
        {"the joining tag's key order does not matter",
         {tag(idA, "a"), tag(idC, "c"), tag(idB, "b", {"C", "A"})},
         {{idA, idB, idC}}},
        {"a later tag joins two groups under the earlier group's head",
         {tag(idA, "a"), tag(idC, "c"), tag(idB, "A"), tag(idD, "C"), tag(idP, "x", {"a", "c"})},
         {{idA, idB, idP, idC, idD}}},
        {"blank texts never join", {tag(idA, " ", {""}), tag(idB, "\n", {" "}), tag(idC, "c")}, {}},
        {"separate groups in order of their earliest member",
         {tag(idA, "y"), tag(idB, "x"), tag(idC, "X"), tag(idD, "Y")},
         {{idA, idD}, {idB, idC}}},
        {"no input", {}, {}},
    };
    for (const GroupCase& c : cases)
        EXPECT_EQ(ids(SyncedTagMerge::duplicateGroups(c.input)), c.groups) << c.name;
}

// B leads with 3 bookmarks, and the discarded tags follow by falling count: C with 2, then A with
// 1. Aliases are normalised, lose blanks, repeats and the survivor's own name, and come out
// sorted.
TEST(SyncedTagMergeTest, TheTagWithMostBookmarksSurvivesAndTakesEveryOtherTextAsAlias)
{
    const auto result = SyncedTagMerge::merge({tag(idA, "Swift ", {"SwiftLang", ""}, 1),
                                               tag(idB, "swift", {"swift", "Apple Swift"}, 3),
                                               tag(idC, "ＳＷＩＦＴ", {"swiftlang", "  "}, 2)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idB);
    EXPECT_EQ(result->discardedIDs, (QList<QUuid>{idC, idA}));
    EXPECT_EQ(result->normalizedName, "swift");
    EXPECT_EQ(result->aliases, (QStringList{"apple swift", "swiftlang"}));
}

TEST(SyncedTagMergeTest, EqualCountsPreferTheSmallerIdentifierText)
{
    const auto result = SyncedTagMerge::merge({tag(idP, "Go", {}, 2), tag(idQ, "go", {}, 2)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idQ);
    EXPECT_EQ(result->discardedIDs, QList<QUuid>{idP});
}

TEST(SyncedTagMergeTest, AliasesSortByScalarValue)
{
    // U+E000 sorts after U+1F600 by UTF-16 unit but before it by scalar value.
    const auto result = SyncedTagMerge::merge(
        {tag(idA, "z", {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\uE000"), "b"}, 1), tag(idB, "Z")});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->aliases, (QStringList{"b", QString::fromUtf8("\uE000"), QString::fromUtf8("\U0001F600")}));
}

// The bookmark count decides even when the winner's name is blank. The name stays empty instead of
// being borrowed from the other tag, and "rust" remains as an alias.
TEST(SyncedTagMergeTest, ASurvivorJoinedOnlyByAliasHasAnEmptyName)
{
    const auto result = SyncedTagMerge::merge({tag(idA, " ", {"Rust"}, 5), tag(idB, "rust", {}, 1)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idA);
    EXPECT_EQ(result->normalizedName, "");
    EXPECT_EQ(result->aliases, QStringList{"rust"});
}

TEST(SyncedTagMergeTest, FewerThanTwoRecordsMergeToNothing)
{
    EXPECT_FALSE(SyncedTagMerge::merge({}));
    EXPECT_FALSE(SyncedTagMerge::merge({tag(idA, "a")}));
}

// A blank key would tie together all tags that have an empty alias, so blanks are left out.
// "SWIFT" falls together with the name.
TEST(SyncedTagRecordTest, NormalizedKeysLeaveOutBlankTexts)
{
    EXPECT_EQ(tag(idA, " Swift", {"SWIFT", "", "Lang "}).normalizedKeys(), (QSet<QString>{"swift", "lang"}));
}

}  // namespace
}  // namespace pellora
