/*
 * Exercises the category repository end to end against a fixture that supplies its model context,
 * clock and save callback. A typical test seeds categories and bookmarks through the fixture,
 * calls the repository, then inspects the same live objects, so in-memory state is checked along
 * with what the repository returns. Time moves when a test sets the fixture clock, which lets
 * exact timestamps tell touched records from untouched ones. Setting failSaves makes later saves
 * throw, and the tests then expect the objects to be back in their earlier state with no pending
 * changes. The fallback category runs through many of the tests, because the repository hands one
 * out even when none is stored.
 */
#include "PelloraKit/LibraryStore/SqliteCategoryRepository.h"

#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraKit/LibraryStore/CategoryRepositoryError.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Failure = CategoryRepositoryError::Case;

// Turns a thrown repository error into a comparable value, with nullopt meaning that the body
// returned normally. Other exception types pass straight through, so the simulated save failures
// are checked with EXPECT_THROW instead.
std::optional<Failure> failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const CategoryRepositoryError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// GoogleTest builds a new instance for each test, so seeded data, clock changes and failSaves do
// not carry over from one test to the next.
class SqliteCategoryRepositoryTest : public ::testing::Test {
protected:
    test::LibraryFixture library;
    // Must stay declared after library: members are initialised in declaration order, and this
    // initialiser already uses the fixture's context, clock and save callback. Destruction runs in
    // reverse, so the repository goes first. Tests set failSaves long after this line and still
    // expect it to take effect.
    SqliteCategoryRepository repository{library.context, library.clock, library.save()};

    // Looks the category up through the repository and not in the context. For the fallback this
    // can therefore yield a transient or repaired copy in place of the stored record.
    std::shared_ptr<SavedCategory> builtIn(BookmarkCategory category)
    {
        return repository.category(BuiltInCategory::id(category));
    }
    // Yields a draft with a valid symbol icon by default, so a test that varies the name fails, if
    // at all, because of the name or the state of the store.
    static CategoryDraft draft(const QString& name, const QString& symbol = QStringLiteral("folder"))
    {
        return {name, CategoryIconKind::symbol, symbol, CategoryColorKey::blue};
    }
};

// Table of drafts with the first failure expected for each. The name is trimmed before it is
// measured, the limit is 20 grapheme clusters, and duplicates are found across case, character
// width, Unicode composition and the built-ins' English names.
TEST_F(SqliteCategoryRepositoryTest, ValidationChecksInOrder)
{
    library.seedBuiltIns();
    const auto active = repository.activeCategories();
    struct Case {
        QString name;
        CategoryIconKind kind;
        QString icon;
        std::optional<Failure> expected;
    };
    // Sits exactly on the length limit. Padded with three spaces it is 23 characters raw but 20
    // after trimming, so it passes; with one extra letter it is 21 and fails.
    const QString twenty = QString(20, QLatin1Char('a'));
    const Case cases[] = {
        {QStringLiteral(" \n "), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::emptyName},
        {QStringLiteral("  ") + twenty + QStringLiteral(" "), CategoryIconKind::symbol, QStringLiteral("folder"),
         std::nullopt},
        {twenty + QStringLiteral("b"), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::nameTooLong},
        {QString(20, QChar(0x00E9)).normalized(QString::NormalizationForm_D), CategoryIconKind::symbol,
         QStringLiteral("folder"), std::nullopt},  // 20 clusters of two scalars
        {QStringLiteral("Recipes"), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::duplicateName},
        {QStringLiteral("ＲＥＣＩＰＥＳ"), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::duplicateName},
        {QString::fromUtf8("\u30AB\u3099\u30B7\u3099\u30A7\u30C3\u30C8"), CategoryIconKind::symbol,
         QStringLiteral("folder"), Failure::duplicateName},  // decomposed ガジェット
        {QStringLiteral("その他"), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::duplicateName},
        {twenty + QStringLiteral("Recipes"), CategoryIconKind::symbol, QStringLiteral("folder"), Failure::nameTooLong},
        {QStringLiteral("Garden"), CategoryIconKind::symbol, QStringLiteral("Folder"), Failure::invalidSymbol},
        {QStringLiteral("Garden"), CategoryIconKind::emoji, QStringLiteral("\U0001F331\U0001F331"),
         Failure::invalidEmoji},
        {QStringLiteral("Garden"), CategoryIconKind::emoji, QStringLiteral("\U0001F331"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        std::shared_ptr<SavedCategory> created;
        // created is assigned only when createCategory returns, so it stays null for a rejected
        // draft and the cleanup below is skipped.
        EXPECT_EQ(failureOf([&] {
                      created = repository.createCategory({c.name, c.kind, c.icon, CategoryColorKey::blue});
                  }),
                  c.expected);
        if (created) {  // keeps the cases independent
            library.context.deleteRecord(created);
            library.context.save();
        }
    }
    // Rejected drafts must leave no category behind, and accepted ones were deleted again, so the
    // count is back to where it started.
    EXPECT_EQ(repository.activeCategories().size(), active.size());
    // Not wrapped in failureOf, so an error here would fail the test. It relies on the Garden
    // category from the last table row being deleted, since a leftover one would count as a
    // duplicate.
    EXPECT_EQ(repository.createCategory(draft(QStringLiteral("  Garden "), QStringLiteral("leaf")))->name(),
              QStringLiteral("Garden"));
    // The category itself is left out of the comparison when renamed.
    const auto recipe = builtIn(BookmarkCategory::recipe);
    // The built-in is stored as レシピ, yet "Recipes" is refused for a new category in the table
    // above. Here the match is with the category's own English name, so the rename goes through.
    EXPECT_EQ(failureOf([&] {
                  repository.updateCategory(recipe, draft(QStringLiteral("Recipes")), CategoryNameUpdate::rename);
              }),
              std::nullopt);
    EXPECT_EQ(builtIn(BookmarkCategory::recipe)->name(), QStringLiteral("Recipes"));
}

// With no fallback in the store, the repository makes one up for active lists and lookups by ID.
// It belongs to no context, so reading creates no pending change, and allCategories still reports
// the single stored record.
TEST_F(SqliteCategoryRepositoryTest, MissingFallbackIsHandedOutTransientAndCanonical)
{
    library.userCategory(QStringLiteral("Mine"), 3);
    library.context.save();
    const auto active = repository.activeCategories();
    // ASSERT rather than EXPECT, because the following lines call back() and would be undefined on
    // an empty list.
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active.back()->id(), CategoryAssignmentPolicy::fallbackCategoryID());
    EXPECT_EQ(active.back()->modelContext(), nullptr);
    EXPECT_FALSE(active.back()->needsFallbackRepair());
    EXPECT_EQ(repository.category(CategoryAssignmentPolicy::fallbackCategoryID())->name(), QStringLiteral("その他"));
    EXPECT_FALSE(library.context.hasChanges());
    EXPECT_EQ(repository.allCategories().size(), 1);
}

// Reading a fallback whose stored fields have drifted gives a corrected copy and leaves the record
// alone. Name and archived flag are corrected; the sort order of 4 is kept as stored.
TEST_F(SqliteCategoryRepositoryTest, DeviatingFallbackIsRepairedOnlyInTheCopy)
{
    library.seedBuiltIns();
    auto stored = builtIn(BookmarkCategory::other);
    // Confirms that the freshly seeded fallback comes back as the stored record. With a detached
    // copy, the edits below would never reach the context and the test would prove nothing.
    ASSERT_TRUE(stored->modelContext());
    stored->setName(QStringLiteral("Misc"));
    stored->setIsArchived(true);
    stored->setSortOrder(4);
    library.context.save();
    const auto copy = repository.category(CategoryAssignmentPolicy::fallbackCategoryID());
    EXPECT_NE(copy, stored);
    EXPECT_EQ(copy->name(), QStringLiteral("その他"));
    EXPECT_FALSE(copy->isArchived());
    EXPECT_EQ(copy->sortOrder(), 4);
    // The copy keeps the record ID of the original, so it can still be matched to the stored row
    // although it is a different object.
    EXPECT_EQ(copy->recordID(), stored->recordID());
    EXPECT_EQ(stored->name(), QStringLiteral("Misc"));
}

TEST_F(SqliteCategoryRepositoryTest, ChoicesGetSuffixesForCollidingNames)
{
    // The three spellings share sort order 0 and differ by creation date. The suffixes depend on
    // position, so the expected list needs them in date order.
    library.userCategory(QStringLiteral("Alpha"), 0, Date(1));
    library.userCategory(QStringLiteral("ALPHA"), 0, Date(2));
    library.userCategory(QStringLiteral("ａｌｐｈａ"), 0, Date(3));
    library.userCategory(QStringLiteral("Beta (2)"), 1, Date(1));
    library.userCategory(QStringLiteral("beta (2)"), 1, Date(2));
    // Inserts just this one built-in. The fallback is left unstored and still has to appear among
    // the choices, as "Other".
    library.context.insert(SavedCategory::makeBuiltIn(BookmarkCategory::travel));
    library.userCategory(QStringLiteral("Travel"), 20);  // the English name of the built-in
    library.context.save();

    QStringList prompts, storage;
    for (const CategoryChoice& choice : repository.categoryChoices(Locale::fromIdentifier(QStringLiteral("en")))) {
        prompts << choice.promptName;
        storage << choice.storageName;
    }
    // The Alpha spellings count as one name, so the second gets (2) and the third (3). A name that
    // already ends in (2) is treated as plain text: "beta (2)" collides with "Beta (2)" and
    // becomes "beta (2) (2)". The built-in travel category appears as 旅行 where the fallback
    // appears in English, which leaves "Travel" free for the user category.
    EXPECT_EQ(
        prompts,
        (QStringList{"Alpha", "ALPHA (2)", "ａｌｐｈａ (3)", "Beta (2)", "beta (2) (2)", "旅行", "Other", "Travel"}));
    EXPECT_EQ(storage[5], QStringLiteral("旅行"));
}

// The limit is 30 active categories including the fallback: 11 seeded plus 18 created make 29, so
// one more fits and the next is refused.
TEST_F(SqliteCategoryRepositoryTest, CreationLimitCountsTheFallbackAndComesAfterValidation)
{
    library.seedBuiltIns();
    for (int i = 0; i < 18; ++i)
        repository.createCategory(draft(QStringLiteral("Mine %1").arg(i)));
    ASSERT_EQ(repository.activeCategories().size(), 29);
    library.clock.setNow(Date(900000000));
    const auto last = repository.createCategory(draft(QStringLiteral("  Last  ")));
    // Sort orders start at zero, so a category appended after 29 others gets 29.
    EXPECT_EQ(last->sortOrder(), 29);
    EXPECT_EQ(last->name(), QStringLiteral("Last"));
    EXPECT_EQ(last->createdAt(), library.clock.now());
    EXPECT_EQ(last->updatedAt(), library.clock.now());
    ASSERT_EQ(repository.activeCategories().size(), 30);
    EXPECT_EQ(failureOf([&] { repository.createCategory(draft(QStringLiteral("One more"))); }),
              Failure::categoryLimitReached);
    // The list is full and the name is taken, so both errors would apply. Getting duplicateName
    // shows that validation runs before the limit check.
    EXPECT_EQ(failureOf([&] { repository.createCategory(draft(QStringLiteral("Last"))); }), Failure::duplicateName);
}

// When the save throws, the inserted category must also be withdrawn from the context. Otherwise a
// later save would write it after the caller had been told that creation failed.
TEST_F(SqliteCategoryRepositoryTest, FailedCreationLeavesNothing)
{
    library.seedBuiltIns();
    library.failSaves = true;
    EXPECT_THROW(repository.createCategory(draft(QStringLiteral("Mine"))), test::SaveFailure);
    EXPECT_FALSE(library.context.hasChanges());
    EXPECT_EQ(repository.allCategories().size(), 11);
}

TEST_F(SqliteCategoryRepositoryTest, RenameMovesBookmarkLabelsAndFailedSaveRestoresEverything)
{
    library.seedBuiltIns();
    const auto travel = builtIn(BookmarkCategory::travel);
    const QUuid travelID = travel->id();
    auto manual
        = library.bookmark({.categoryID = travelID, .categoryAssignmentSource = CategoryAssignmentSource::manual});
    // Three bookmarks separate the rules of a rename. One with a known source gets the new label
    // and a missing assignment date filled in; one with the unrecognised source "robot" gets the
    // label but no date; one that carries the label 旅行 without a category ID is left untouched,
    // since membership goes by ID.
    auto unknownSource = library.bookmark({.categoryID = travelID});
    unknownSource->setCategoryAssignmentSourceRaw(QStringLiteral("robot"));
    auto unrelated = library.bookmark({.category = QStringLiteral("旅行")});
    library.context.save();

    library.failSaves = true;
    EXPECT_THROW(repository.updateCategory(travel, draft(QStringLiteral("Trips"), QStringLiteral("map")),
                                           CategoryNameUpdate::rename),
                 test::SaveFailure);
    // The rollback has to reach the live objects as well as the store: name, built-in key, icon
    // and the bookmark's label and timestamp all return to their earlier values.
    EXPECT_EQ(travel->name(), QStringLiteral("旅行"));
    EXPECT_EQ(travel->builtInKeyRaw(), QStringLiteral("category.travel"));
    EXPECT_EQ(travel->iconValue(), QStringLiteral("airplane"));
    EXPECT_EQ(manual->category(), std::nullopt);
    EXPECT_EQ(manual->updatedAt(), Date(1000));
    EXPECT_FALSE(library.context.hasChanges());

    library.failSaves = false;
    library.clock.setNow(Date(900000000));
    repository.updateCategory(travel, draft(QStringLiteral(" Trips "), QStringLiteral("map")),
                              CategoryNameUpdate::rename);
    EXPECT_EQ(travel->name(), QStringLiteral("Trips"));
    // Renaming drops the built-in key, so the category is no longer tied to its built-in name.
    // Updating with preserve, further down, keeps the key.
    EXPECT_EQ(travel->builtInKeyRaw(), std::nullopt);
    EXPECT_EQ(travel->iconValue(), QStringLiteral("map"));
    EXPECT_EQ(manual->category(), QStringLiteral("Trips"));
    EXPECT_EQ(manual->categoryAssignmentUpdatedAt(), Date(1000));  // the old updatedAt
    EXPECT_EQ(manual->updatedAt(), library.clock.now());
    EXPECT_EQ(unknownSource->category(), QStringLiteral("Trips"));
    EXPECT_EQ(unknownSource->categoryAssignmentUpdatedAt(), std::nullopt);
    EXPECT_EQ(unrelated->category(), QStringLiteral("旅行"));

    // The fallback is protected even when the update would keep its name, so its icon and colour
    // cannot be changed this way either.
    EXPECT_EQ(failureOf([&] {
                  repository.updateCategory(builtIn(BookmarkCategory::other), draft(QStringLiteral("x")),
                                            CategoryNameUpdate::preserve);
              }),
              Failure::protectedCategory);
    const auto recipe = builtIn(BookmarkCategory::recipe);
    // With preserve, the name in the draft is not applied: the category stays レシピ and keeps its
    // key while the icon changes.
    repository.updateCategory(recipe,
                              {QString(), CategoryIconKind::emoji, QStringLiteral("\U0001F35D"), CategoryColorKey::red},
                              CategoryNameUpdate::preserve);
    EXPECT_EQ(recipe->name(), QStringLiteral("レシピ"));
    EXPECT_EQ(recipe->builtInKeyRaw(), QStringLiteral("category.recipe"));
    EXPECT_EQ(recipe->iconKindRaw(), QStringLiteral("emoji"));
}

// Archiving moves a category's bookmarks to the replacement. Moving to the fallback is stored as
// no category ID and no label, with the source set to manual and the assignment date set to now.
// The bookmark that has the label but no ID does not move.
TEST_F(SqliteCategoryRepositoryTest, ArchivingIntoTheFallbackClearsTheMovedBookmarks)
{
    library.seedBuiltIns();
    const auto news = builtIn(BookmarkCategory::news);
    auto moved = library.bookmark({.category = QStringLiteral("ニュース"), .categoryID = news->id()});
    auto labelOnly = library.bookmark({.category = QStringLiteral("ニュース")});
    library.context.save();
    library.clock.setNow(Date(900000000));

    repository.archiveCategory(news, builtIn(BookmarkCategory::other));
    EXPECT_EQ(moved->categoryID(), std::nullopt);
    EXPECT_EQ(moved->category(), std::nullopt);
    EXPECT_EQ(moved->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(moved->categoryAssignmentUpdatedAt(), library.clock.now());
    EXPECT_EQ(moved->categoryAssignmentOriginBookmarkID(), moved->id());
    EXPECT_EQ(labelOnly->category(), QStringLiteral("ニュース"));
    EXPECT_TRUE(news->isArchived());
    EXPECT_EQ(news->archivedAt(), library.clock.now());
    EXPECT_EQ(news->replacementCategoryID(), CategoryAssignmentPolicy::fallbackCategoryID());
    QList<qint64> orders;
    for (const auto& category : repository.activeCategories())
        orders << category->sortOrder();
    // Eleven seeded categories minus the archived one leave ten, renumbered 0 to 9 without a gap.
    EXPECT_EQ(orders, (QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The clock was moved before archiving, so stamping every active category during renumbering
    // would show up here as a newer updatedAt.
    EXPECT_EQ(builtIn(BookmarkCategory::recipe)->updatedAt(),
              builtIn(BookmarkCategory::recipe)->createdAt());  // unchanged

    EXPECT_EQ(failureOf([&] { repository.archiveCategory(builtIn(BookmarkCategory::other), news); }),
              Failure::protectedCategory);
    // An archived category is reported differently by role: as the one to archive it is
    // missingCategory, as the replacement it is invalidReplacement, the same error as replacing a
    // category with itself.
    EXPECT_EQ(failureOf([&] { repository.archiveCategory(news, builtIn(BookmarkCategory::recipe)); }),
              Failure::missingCategory);
    const auto work = builtIn(BookmarkCategory::work);
    EXPECT_EQ(failureOf([&] { repository.archiveCategory(work, work); }), Failure::invalidReplacement);
    EXPECT_EQ(failureOf([&] { repository.archiveCategory(work, news); }), Failure::invalidReplacement);
}

TEST_F(SqliteCategoryRepositoryTest, ReorderInsertsATransientFallbackAndRefusesIncompleteLists)
{
    auto a = library.userCategory(QStringLiteral("A"), 0);
    auto b = library.userCategory(QStringLiteral("B"), 1);
    library.context.save();
    const QUuid fallbackID = CategoryAssignmentPolicy::fallbackCategoryID();
    // The transient fallback counts as active, so a list without it is incomplete. The second list
    // has the right length of three but repeats one ID, so comparing lengths alone would not catch
    // it.
    EXPECT_EQ(failureOf([&] { repository.reorderCategories({b->id(), a->id()}); }), Failure::missingCategory);
    EXPECT_EQ(failureOf([&] { repository.reorderCategories({b->id(), a->id(), a->id()}); }), Failure::missingCategory);
    library.clock.setNow(Date(900000000));
    // Naming the fallback in the order makes it a stored record at position 0. B keeps order 1 and
    // A moves from 0 to 2.
    repository.reorderCategories({fallbackID, b->id(), a->id()});
    const auto stored = repository.allCategories();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[0]->id(), fallbackID);
    EXPECT_TRUE(stored[0]->modelContext());
    EXPECT_EQ(stored[1], b);
    EXPECT_EQ(a->sortOrder(), 2);
    EXPECT_EQ(a->updatedAt(), library.clock.now());
    EXPECT_FALSE(library.context.hasChanges());
}

// Walks one bookmark through a first assignment, an identical repeat, a repair of stale fields, a
// move to the fallback and a failed save. Each step starts from the state the previous one left,
// so their order matters.
TEST_F(SqliteCategoryRepositoryTest, AssignmentWritesOnlyWhatChanged)
{
    library.seedBuiltIns();
    const auto mine = repository.createCategory(draft(QStringLiteral("Mine")));
    auto bookmark = library.bookmark();
    library.context.save();
    library.clock.setNow(Date(900000000));

    repository.assignCategory(mine, bookmark, CategoryAssignmentSource::ai);
    EXPECT_EQ(bookmark->categoryID(), mine->id());
    EXPECT_EQ(bookmark->category(), QStringLiteral("Mine"));
    EXPECT_EQ(bookmark->categoryAssignmentSourceRaw(), QStringLiteral("ai"));
    EXPECT_EQ(bookmark->categoryAssignmentUpdatedAt(), library.clock.now());
    EXPECT_EQ(bookmark->categoryAssignmentOriginBookmarkID(), bookmark->id());

    library.clock.setNow(Date(900000100));
    // Counter taken before the repeat. The bookmark must keep its updatedAt of 900000000 although
    // the clock now reads 900000100, while the save callback still runs once.
    const int saves = library.saves;
    repository.assignCategory(mine, bookmark, CategoryAssignmentSource::ai);
    EXPECT_EQ(bookmark->updatedAt(), Date(900000000));
    EXPECT_EQ(library.saves, saves + 1);  // saved even when nothing changed

    // Makes the label stale and removes the assignment date while the category ID stays right.
    // Assigning the same category again must then refresh the label, take the date from 900000000
    // and move updatedAt to 900000100.
    bookmark->setCategory(QStringLiteral("Old name"));
    bookmark->setCategoryAssignmentUpdatedAt(std::nullopt);
    repository.assignCategory(mine, bookmark, CategoryAssignmentSource::ai);
    EXPECT_EQ(bookmark->category(), QStringLiteral("Mine"));
    EXPECT_EQ(bookmark->categoryAssignmentUpdatedAt(), Date(900000000));  // filled from the old updatedAt
    EXPECT_EQ(bookmark->updatedAt(), library.clock.now());

    repository.assignCategory(builtIn(BookmarkCategory::other), bookmark, CategoryAssignmentSource::manual);
    EXPECT_EQ(bookmark->categoryID(), std::nullopt);
    EXPECT_EQ(bookmark->category(), std::nullopt);
    EXPECT_EQ(bookmark->categoryAssignmentSourceRaw(), QStringLiteral("manual"));

    // Never inserted into the library's context, so the repository has to refuse it.
    auto outside = Bookmark::make({});
    EXPECT_EQ(failureOf([&] { repository.assignCategory(mine, outside, CategoryAssignmentSource::ai); }),
              Failure::invalidBookmarkContext);
    library.failSaves = true;
    // Snapshot of the bookmark while it is in the fallback, compared after the failed save to show
    // that the new assignment was undone in memory too.
    const auto before = test::LibraryFixture::stateOf(bookmark);
    EXPECT_THROW(repository.assignCategory(mine, bookmark, CategoryAssignmentSource::manual), test::SaveFailure);
    EXPECT_EQ(test::LibraryFixture::stateOf(bookmark), before);
}

// The selection sets the order: sports 0, recipe 1, then the fallback at 2 although it was not
// chosen. The other 8 of the 11 built-ins are archived with the fallback as their replacement.
TEST_F(SqliteCategoryRepositoryTest, OnboardingKeepsTheChosenBuiltInsInOrderAndArchivesTheRest)
{
    library.seedBuiltIns();
    EXPECT_TRUE(repository.needsOnboarding());
    library.clock.setNow(Date(900000000));
    repository.applyOnboardingSelection({{*CategoryPresetCatalog::preset(QStringLiteral("sports")),
                                          *CategoryPresetCatalog::preset(QStringLiteral("recipe"))}});
    const auto active = repository.activeCategories();
    ASSERT_EQ(active.size(), 3);
    EXPECT_EQ(active[0]->id(), BuiltInCategory::id(BookmarkCategory::sports));
    EXPECT_EQ(active[1]->id(), BuiltInCategory::id(BookmarkCategory::recipe));
    EXPECT_EQ(active[2]->id(), CategoryAssignmentPolicy::fallbackCategoryID());
    EXPECT_EQ(active[2]->sortOrder(), 2);
    int archived = 0;
    for (const auto& category : repository.allCategories())
        if (category->isArchived()) {
            ++archived;
            EXPECT_EQ(category->replacementCategoryID(), CategoryAssignmentPolicy::fallbackCategoryID());
            EXPECT_EQ(category->archivedAt(), library.clock.now());
            EXPECT_EQ(category->updatedAt(), library.clock.now());
        }
    EXPECT_EQ(archived, 8);
    EXPECT_FALSE(repository.needsOnboarding());
    // news was archived by the first selection, so choosing it now fails; onboarding does not
    // bring archived categories back.
    EXPECT_EQ(failureOf([&] {
                  repository.applyOnboardingSelection({{*CategoryPresetCatalog::preset(QStringLiteral("news"))}});
              }),
              Failure::missingCategory);
    repository.applyOnboardingSelection({});  // an empty selection changes nothing, whatever the state
}

TEST_F(SqliteCategoryRepositoryTest, FailedOnboardingDiscardsCreatedCategories)
{
    library.seedBuiltIns();
    const auto movies = *CategoryPresetCatalog::preset(QStringLiteral("movies"));
    const auto music = *CategoryPresetCatalog::preset(QStringLiteral("music"));
    EXPECT_EQ(failureOf([&] { repository.applyOnboardingSelection({{movies, movies}}); }), Failure::duplicateName);
    // The same text twice: the second fails validation after the first was created.
    const auto twin
        = CategoryPresetCatalog::additional(QStringLiteral("movieTwin"), QStringLiteral("film"), CategoryColorKey::red);
    // Keeps the twin's own identity, icon and colour but takes the text of movies, so the two
    // presets clash by name and not as the same preset listed twice.
    CategoryPreset sameText = twin;
    sameText.source = movies.source;
    EXPECT_EQ(failureOf([&] {
                  repository.applyOnboardingSelection({{music, movies, sameText}});
              }),
              Failure::duplicateName);
    // music and movies come before the clashing preset in the selection, so neither may survive
    // the failure. Onboarding also still counts as needed, and the context has nothing left to
    // save.
    EXPECT_EQ(repository.allCategories().size(), 11);
    EXPECT_TRUE(repository.needsOnboarding());
    EXPECT_FALSE(library.context.hasChanges());
    QList<CategoryPreset> tooMany;
    // Thirty presets plus the fallback would make 31 active categories, one over the limit.
    for (const CategoryPreset& preset : CategoryPresetCatalog::allPresets().mid(0, 30))
        tooMany << preset;
    EXPECT_EQ(failureOf([&] { repository.applyOnboardingSelection({tooMany}); }), Failure::categoryLimitReached);
}

}  // namespace
}  // namespace pellora
