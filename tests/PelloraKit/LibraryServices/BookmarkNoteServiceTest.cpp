#include "PelloraKit/LibraryServices/BookmarkNoteService.h"

#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/LibraryStore/LibraryFixture.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

TEST(BookmarkNoteServiceTest, SnapshotsNameTheOwnerAndLeaveOutOrphansUnlessStrict)
{
    test::LibraryFixture library;
    auto owner = library.bookmark();
    auto related = BookmarkNote::make(Uuid::random(), owner, QStringLiteral("quote"), std::nullopt, QString(), Date(1));
    auto byID = BookmarkNote::make(Uuid::random(), owner, QStringLiteral("by id"), std::nullopt, QString(), Date(1));
    byID->setBookmark(nullptr);
    auto orphan = BookmarkNote::make(Uuid::random(), owner, QStringLiteral("orphan"), std::nullopt, QString(), Date(1));
    orphan->setBookmark(nullptr);
    orphan->setBookmarkID(Uuid::random());

    const auto snapshots = BookmarkNoteService::fetchSnapshots(library.context, false);
    ASSERT_EQ(snapshots.size(), 2);
    EXPECT_EQ(snapshots[0].bookmarkID, owner->id());
    EXPECT_EQ(snapshots[1].bookmarkID, owner->id());
    EXPECT_THROW(BookmarkNoteService::fetchSnapshots(library.context, true), BookmarkNoteFailure);
}

TEST(BookmarkNoteServiceTest, MatchingNormalisesBothSides)
{
    const BookmarkNoteSnapshot snapshot{Uuid::random(), Uuid::random(), QStringLiteral("Ｆｕｌｌ Width Quote"),
                                        QStringLiteral("A Comment")};
    EXPECT_TRUE(snapshot.matches(QStringLiteral(" full width ")));
    EXPECT_TRUE(snapshot.matches(QStringLiteral("COMMENT")));
    EXPECT_FALSE(snapshot.matches(QStringLiteral("  ")));
    EXPECT_FALSE(snapshot.matches(QStringLiteral("missing")));
    EXPECT_FALSE((BookmarkNoteSnapshot{{}, {}, QString(), std::nullopt}.matches(QStringLiteral("x"))));
}

}  // namespace
}  // namespace pellora
