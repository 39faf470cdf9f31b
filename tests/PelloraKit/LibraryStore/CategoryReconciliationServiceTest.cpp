/*
 * Runs category reconciliation against an in-memory library and checks what it seeds, merges,
 * reassigns, renumbers and reports. A typical test edits records, saves the context, moves the
 * clock if timestamps matter, then reconciles and inspects the same objects. Saving first is
 * required, because the service throws when the context has unsaved changes. The return value
 * tells whether anything changed, and several tests reconcile twice to show that the second pass
 * finds nothing to do. Replacement failures go to a recorder, which the tests read back or, for
 * the logging one, observe through Qt's message handler.
 */
#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"

#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "platform/foundation/Logging.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Keeps diagnostics in the order they arrive, so a test can compare the whole list, order
// included.
struct RecordingRecorder : CategoryReconciliationDiagnosticsRecording {
    QList<CategoryReconciliationDiagnostic> diagnostics;
    void record(const CategoryReconciliationDiagnostic& diagnostic) override { diagnostics.append(diagnostic); }
};

class CategoryReconciliationServiceTest : public ::testing::Test {
protected:
    test::LibraryFixture library;
    std::shared_ptr<RecordingRecorder> recorder = std::make_shared<RecordingRecorder>();
    // Members are constructed in declaration order, so library and recorder must stay above the
    // service that is built from them.
    CategoryReconciliationService service{library.context, library.clock, recorder, library.save()};

    QList<std::shared_ptr<SavedCategory>> rows() { return library.context.fetch<SavedCategory>(); }
    // Finds a built-in category's row by its fixed ID, archived or not, and returns null when
    // there is none. The tests use the result unchecked, so they reconcile first to have the rows
    // seeded.
    std::shared_ptr<SavedCategory> row(BookmarkCategory category)
    {
        for (const auto& r : rows())
            if (r->id() == BuiltInCategory::id(category))
                return r;
        return nullptr;
    }
    // Builds the chain backwards: the first row made points at end and each later one at the row
    // before it. The last row made is therefore the head, and it is returned. A length of 30 gives
    // 30 replacement links from the head to end, and a length of 0 gives null. The rows are
    // inserted but not saved.
    std::shared_ptr<SavedCategory> archivedChain(int length, const QUuid& end)
    {
        QUuid next = end;
        std::shared_ptr<SavedCategory> first;
        for (int i = 0; i < length; ++i) {
            first = library.userCategory(QStringLiteral("Chain %1").arg(i), 100 + i);
            first->setIsArchived(true);
            first->setReplacementCategoryID(next);
            next = first->id();
        }
        return first;
    }
};

TEST_F(CategoryReconciliationServiceTest, EmptyStoreGetsTheElevenBuiltInsAndASecondPassSavesNothing)
{
    EXPECT_TRUE(service.reconcile());
    const auto seeded = rows();
    ASSERT_EQ(seeded.size(), 11);
    for (int i = 0; i < 11; ++i) {
        // Comparing by index also pins the order in which the fetch returns the seeded rows, not
        // just their presence.
        EXPECT_EQ(seeded[i]->id(), BuiltInCategory::id(allCases<BookmarkCategory>[i]));
        EXPECT_EQ(seeded[i]->sortOrder(), i);
        EXPECT_EQ(seeded[i]->createdAt(), library.clock.now());
        EXPECT_EQ(seeded[i]->updatedAt(), library.clock.now());
    }
    // The counter covers saves made through the step handed to the service, so an equal value
    // afterwards means the second pass did not even try an empty save.
    const int saves = library.saves;
    EXPECT_FALSE(service.reconcile());
    EXPECT_EQ(library.saves, saves);
}

TEST_F(CategoryReconciliationServiceTest, DuplicateRowsKeepTheArchivedThenTheGreaterRow)
{
    auto a = library.userCategory(QStringLiteral("A"), 0, Date(5));
    auto b = library.userCategory(QStringLiteral("B"), 0, Date(5));
    // Sharing an ID makes the two rows duplicates. They agree in dates and sort order, which
    // leaves the names, B over A, to decide; their record IDs are random and could not give a
    // stable result.
    b->setId(a->id());
    auto plain = library.userCategory(QStringLiteral("Plain"), 1, Date(5));
    auto archived = library.userCategory(QStringLiteral("Plain"), 1, Date(5));
    archived->setId(plain->id());
    // This pair has equal names too, so the archived flag is what has to settle it.
    archived->setIsArchived(true);
    library.context.save();
    EXPECT_TRUE(CategoryReconciliationService::isPreferred(*b, *a));
    // A row is not preferred to itself, as a strict ordering requires.
    EXPECT_FALSE(CategoryReconciliationService::isPreferred(*a, *a));

    service.reconcile();
    EXPECT_TRUE(a->isDeleted());
    EXPECT_FALSE(b->isDeleted());
    EXPECT_TRUE(plain->isDeleted());
    EXPECT_FALSE(archived->isDeleted());
    // Eleven seeded built-ins plus one survivor from each of the two duplicate pairs make 13.
    EXPECT_EQ(rows().size(), 13);
}

TEST_F(CategoryReconciliationServiceTest, BookmarksWithoutACategoryID)
{
    service.reconcile();
    // Renaming the row separates the label a bookmark was stored with from the name it should
    // receive: " Recipes\n" still has to lead to recipe, and the bookmark then takes the current
    // name, "Cooking".
    row(BookmarkCategory::recipe)->setName(QStringLiteral("Cooking"));
    library.context.save();
    // Moving the clock after seeding makes a timestamp written by the next pass differ from the
    // bookmarks' own Date(1000).
    library.clock.setNow(Date(900000000));
    auto legacy = library.bookmark({.category = QStringLiteral(" Recipes\n")});
    auto legacyManual = library.bookmark(
        {.category = QStringLiteral("gadgets"), .categoryAssignmentSource = CategoryAssignmentSource::manual});
    auto filedUnderFallback = library.bookmark({.categoryAssignmentSource = CategoryAssignmentSource::manual});
    auto blankLabel = library.bookmark(
        {.category = QStringLiteral("   "), .categoryAssignmentSource = CategoryAssignmentSource::ai});
    auto fallbackID = library.bookmark({.categoryID = CategoryAssignmentPolicy::fallbackCategoryID()});
    library.context.save();
    // The snapshots are taken after the save and before the pass, so they show whether the service
    // touched these two bookmarks at all.
    const auto blankBefore = test::LibraryFixture::stateOf(blankLabel);
    const auto fallbackBefore = test::LibraryFixture::stateOf(fallbackID);

    EXPECT_TRUE(service.reconcile());
    EXPECT_EQ(legacy->categoryID(), BuiltInCategory::id(BookmarkCategory::recipe));
    EXPECT_EQ(legacy->category(), QStringLiteral("Cooking"));
    // No assignment source was given for this bookmark, and the pass records "ai"; the next
    // bookmark arrives with manual and keeps it.
    EXPECT_EQ(legacy->categoryAssignmentSourceRaw(), QStringLiteral("ai"));
    EXPECT_EQ(legacy->categoryAssignmentUpdatedAt(), library.clock.now());
    EXPECT_EQ(legacy->categoryAssignmentOriginBookmarkID(), legacy->id());
    EXPECT_EQ(legacyManual->categoryID(), BuiltInCategory::id(BookmarkCategory::gadget));
    EXPECT_EQ(legacyManual->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    // A manual bookmark with no category stays without one. Its missing assignment date is filled
    // with 1000, the bookmark's own date, and not with the clock's 900000000, and updatedAt does
    // not move.
    EXPECT_EQ(filedUnderFallback->categoryAssignmentUpdatedAt(), Date(1000));
    EXPECT_EQ(filedUnderFallback->categoryAssignmentOriginBookmarkID(), filedUnderFallback->id());
    EXPECT_EQ(filedUnderFallback->updatedAt(), Date(1000));
    EXPECT_EQ(filedUnderFallback->categoryID(), std::nullopt);
    EXPECT_EQ(test::LibraryFixture::stateOf(blankLabel), blankBefore);
    EXPECT_EQ(test::LibraryFixture::stateOf(fallbackID), fallbackBefore);
    EXPECT_FALSE(service.reconcile());
}

TEST_F(CategoryReconciliationServiceTest, ReplacementChains)
{
    service.reconcile();
    const QUuid workID = BuiltInCategory::id(BookmarkCategory::work);
    // These two chains sit on either side of the hop limit: 30 links still reach work, while 31
    // are refused.
    auto thirty = archivedChain(30, workID);
    auto thirtyOne = archivedChain(31, workID);
    auto toFallback = archivedChain(2, CategoryAssignmentPolicy::fallbackCategoryID());
    auto a = library.userCategory(QStringLiteral("Cycle A"), 200);
    auto b = library.userCategory(QStringLiteral("Cycle B"), 201);
    // Each row names the other as its replacement, so following them comes back to the start.
    a->setIsArchived(true);
    a->setReplacementCategoryID(b->id());
    b->setIsArchived(true);
    b->setReplacementCategoryID(a->id());
    auto deadEnd = library.userCategory(QStringLiteral("Dead end"), 202);
    // Archived with no replacement, so there is nowhere to go from here.
    deadEnd->setIsArchived(true);
    const QUuid unknown = Uuid::random();

    auto viaThirty = library.bookmark({.categoryID = thirty->id()});
    auto viaThirtyOne = library.bookmark({.categoryID = thirtyOne->id()});
    auto viaFallback = library.bookmark({.category = QStringLiteral("x"), .categoryID = toFallback->id()});
    auto viaCycle = library.bookmark({.categoryID = a->id()});
    auto viaDeadEnd = library.bookmark({.categoryID = deadEnd->id()});
    auto missing = library.bookmark({.category = QStringLiteral("Gone"), .categoryID = unknown});
    library.context.save();

    EXPECT_TRUE(service.reconcile());
    EXPECT_EQ(viaThirty->categoryID(), workID);
    EXPECT_EQ(viaThirty->category(), QStringLiteral("仕事"));
    EXPECT_EQ(viaThirty->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    // A bookmark whose chain can't be resolved keeps the category ID it had.
    EXPECT_EQ(viaThirtyOne->categoryID(), thirtyOne->id());
    // Ending at the fallback category is stored as no category at all: both the ID and the label
    // "x" are cleared.
    EXPECT_EQ(viaFallback->categoryID(), std::nullopt);
    EXPECT_EQ(viaFallback->category(), std::nullopt);
    EXPECT_EQ(viaFallback->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(missing->category(), QStringLiteral("Gone"));
    // Diagnostics follow the order in which the bookmarks were made and carry the category where
    // the walk started. The 31-link chain is therefore reported under its head, not under the row
    // where the walk gave up.
    const QList<CategoryReconciliationDiagnostic> expected{
        {viaThirtyOne->id(), thirtyOne->id(), CategoryReplacementFailure::hopLimitExceeded},
        {viaCycle->id(), a->id(), CategoryReplacementFailure::cycle},
        {viaDeadEnd->id(), deadEnd->id(), CategoryReplacementFailure::archivedDeadEnd},
        {missing->id(), unknown, CategoryReplacementFailure::missingCategory},
    };
    EXPECT_EQ(recorder->diagnostics, expected);

    recorder->diagnostics.clear();
    EXPECT_FALSE(service.reconcile());  // failures are reported again but change nothing
    EXPECT_EQ(recorder->diagnostics.size(), 4);
}

TEST_F(CategoryReconciliationServiceTest, ActiveRowsAreRenumberedInCanonicalOrder)
{
    service.reconcile();
    // Archiving the other built-ins leaves a small active set to number, and set() then brings
    // four of them back with chosen values.
    for (BookmarkCategory category : allCases<BookmarkCategory>)
        if (category != BookmarkCategory::other)
            row(category)->setIsArchived(true);
    const auto set = [&](BookmarkCategory category, qint64 order, Date created) {
        auto r = row(category);
        r->setIsArchived(false);
        r->setSortOrder(order);
        r->setCreatedAt(created);
    };
    set(BookmarkCategory::recipe, 0, Date(1));
    set(BookmarkCategory::travel, 5, Date(3));
    set(BookmarkCategory::gadget, 5, Date(2));
    set(BookmarkCategory::work, 9, Date(1));
    row(BookmarkCategory::other)->setSortOrder(20);
    // news stays archived, so its 77 must come through the renumbering untouched.
    row(BookmarkCategory::news)->setSortOrder(77);
    library.context.save();
    library.clock.setNow(Date(900000000));

    EXPECT_TRUE(service.reconcile());
    // The active orders 0, 5, 5, 9 and 20 become 0 to 4. Travel and gadget tie at 5, and gadget
    // goes first because it was created earlier, Date(2) against Date(3).
    EXPECT_EQ(row(BookmarkCategory::recipe)->sortOrder(), 0);
    EXPECT_EQ(row(BookmarkCategory::gadget)->sortOrder(), 1);
    EXPECT_EQ(row(BookmarkCategory::travel)->sortOrder(), 2);
    EXPECT_EQ(row(BookmarkCategory::work)->sortOrder(), 3);
    EXPECT_EQ(row(BookmarkCategory::other)->sortOrder(), 4);
    EXPECT_EQ(row(BookmarkCategory::news)->sortOrder(), 77);
    // Recipe was already at 0, so it gets no new timestamp; travel moved from 5 to 2 and does.
    EXPECT_NE(row(BookmarkCategory::recipe)->updatedAt(), library.clock.now());
    EXPECT_EQ(row(BookmarkCategory::travel)->updatedAt(), library.clock.now());
}

TEST_F(CategoryReconciliationServiceTest, DirtyContextAndFailedSave)
{
    // The row is inserted but not saved, which is what makes the context dirty. The rollback below
    // discards it, so it does not count among the rows later on.
    library.userCategory(QStringLiteral("Unsaved"), 0);
    EXPECT_THROW(service.reconcile(), CategoryReconciliationError);
    library.context.rollback();

    auto fallback = SavedCategory::makeBuiltIn(BookmarkCategory::other);
    fallback->setName(QStringLiteral("Misc"));
    library.context.insert(fallback);
    library.context.save();
    library.failSaves = true;
    EXPECT_THROW(service.reconcile(), test::SaveFailure);
    // After a failed save the service must leave no pending changes: the rows it had seeded are
    // gone and the single saved row is as it was.
    EXPECT_FALSE(library.context.hasChanges());
    EXPECT_EQ(rows().size(), 1);
    EXPECT_EQ(fallback->name(), QStringLiteral("Misc"));
}

// A Qt message handler is a plain function pointer and can't capture anything, so the lines go
// into a variable at namespace scope.
QStringList capturedLines;
void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The two-string arg() fills %2 and %3 in one pass, so a percent sequence inside the category
    // can't be taken for the message's place.
    capturedLines << QStringLiteral("%1|%2|%3").arg(int(type)).arg(QLatin1String(context.category), message);
}

TEST_F(CategoryReconciliationServiceTest, LogRecorderWritesTheIntegrityLine)
{
    capturedLines.clear();
    const auto previous = qInstallMessageHandler(captureMessages);
    const QUuid bookmarkID = *Uuid::parse(u"00000000-0000-4000-8000-0000000000AA");
    const QUuid categoryID = *Uuid::parse(u"00000000-0000-4000-8000-0000000000BB");
    LogCategoryReconciliationDiagnosticsRecorder().record({bookmarkID, categoryID, CategoryReplacementFailure::cycle});
    // The old handler goes back before the assertions, because a failing ASSERT leaves the test at
    // once and would otherwise keep the capture installed.
    qInstallMessageHandler(previous);
    ASSERT_EQ(capturedLines.size(), 1);
    EXPECT_EQ(
        capturedLines.front(),
        QStringLiteral("%1|%2|Replacement integrity failure=cycle bookmarkID=00000000-0000-4000-8000-0000000000AA "
                       "startingCategoryID=00000000-0000-4000-8000-0000000000BB")
            .arg(int(QtCriticalMsg))
            .arg(Logging::categoryName(QStringLiteral("CategoryReconciliation"))));
    EXPECT_EQ(fromRaw<CategoryReplacementFailure>(QStringLiteral("hopLimitExceeded")),
              CategoryReplacementFailure::hopLimitExceeded);
    // Raw values are matched with their case: "cycle" is the name, "Cycle" is none.
    EXPECT_EQ(fromRaw<CategoryReplacementFailure>(QStringLiteral("Cycle")), std::nullopt);
}

}  // namespace
}  // namespace pellora
