/*
 * Runs the SeedData functions against a fixture library that already holds the built-in
 * categories, then reads the outcome back through the repository and the model context. The
 * expected times are counted back from the fixture clock, so a test reads that clock before it
 * compares. The three seeds treat repetition differently: the bookmark seed does nothing once its
 * summary title is stored, the queue seed adds bookmarks on a second call too, and the category
 * seed fills in only the ids that are absent. Writes pass through the library's own save function,
 * which lets a test make them fail by setting a flag.
 */
#include "PelloraKit/SeedData/SeedData.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "platform/foundation/Text.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>

namespace pellora {
namespace {

using test::LibraryFixture;

class SeedDataTest : public ::testing::Test {
protected:
    SeedDataTest() { library.seedBuiltIns(); }

    // Fetches anew on each call, so it sees whatever was saved since the last one. The result is
    // null when no bookmark has the id.
    std::shared_ptr<Bookmark> find(const QUuid& id)
    {
        for (const auto& bookmark : repository.fetchBookmarks())
            if (bookmark->id() == id)
                return bookmark;
        return nullptr;
    }
    static QStringList tagNames(const std::shared_ptr<Bookmark>& bookmark)
    {
        QStringList names;
        // A bookmark without a tag list counts as one with an empty list. The fallback yields a
        // list by value, which the loop keeps alive while it runs.
        for (const auto& tag : bookmark->tags().value_or(QList<std::shared_ptr<Tag>>{}))
            names.append(tag->name());
        return names;
    }
    // An absent text stays nullopt instead of becoming 0, so the expectations can tell a missing
    // text from an empty one. Lengths are in graphemes, not UTF-16 units, which matters for the
    // Japanese and emoji content.
    static std::optional<qsizetype> length(const std::optional<QString>& text)
    {
        if (!text)
            return std::nullopt;
        return Text::graphemeCount(*text);
    }
    // Keeps the order of the fetch, and the comparison with this list is order-sensitive.
    QStringList allTagNames()
    {
        QStringList names;
        for (const auto& tag : library.context.fetch<Tag>())
            names.append(tag->name());
        return names;
    }

    // Must stay declared before the repository, whose initialiser uses this library's context,
    // clock and save function. Members are built in declaration order and destroyed in reverse.
    LibraryFixture library;
    // The save function is handed over once, here, yet it still obeys a failSaves flag that a test
    // sets later.
    SqliteBookmarkRepository repository{
        library.context, library.clock, {.saveModelContext = library.save(), .activityCalendar = {}}};
};

TEST_F(SeedDataTest, BookmarksAreTheThreeFixturesWithTheirTags)
{
    // The clock moves only when a test advances it, so this value is also the exact updatedAt
    // expected after the seeding.
    const Date now = library.clock.now();
    SeedData::seedBookmarks(repository, library.clock);

    ASSERT_EQ(repository.fetchBookmarks().size(), 3);
    // Three tags for three bookmarks: two come from the summary, one from the pending bookmark and
    // none from the failed one.
    EXPECT_EQ(allTagNames(), (QStringList{"ios", "ai", "web"}));

    const auto summary = find(SeedData::summaryBookmarkID);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->title(), QStringLiteral("【Seed】SwiftUI の最新動向"));
    EXPECT_EQ(summary->processingStatusRaw(), "ready");
    ASSERT_TRUE(summary->tldr());
    EXPECT_EQ(Text::graphemeCount(*summary->tldr()), 58);
    EXPECT_EQ(summary->tldr()->count(QLatin1Char('\n')), 2);
    EXPECT_EQ(summary->category(), QStringLiteral("開発"));
    EXPECT_EQ(summary->categoryID(), QUuid(QStringLiteral("10000000-0000-4000-8000-000000000005")));
    EXPECT_EQ(summary->categoryAssignmentSourceRaw(), QStringLiteral("ai"));
    // One hour before now, the same moment as the createdAt that the table below expects for this
    // bookmark (age 3600).
    EXPECT_EQ(summary->categoryAssignmentUpdatedAt(), now.addingSeconds(-3600));
    // The origin of the assignment is the bookmark itself, not another one.
    EXPECT_EQ(summary->categoryAssignmentOriginBookmarkID(), SeedData::summaryBookmarkID);
    // Only the scheme and the end of the path are fixed here; the host between them is left open.
    EXPECT_TRUE(summary->urlString().startsWith("https://"));
    EXPECT_TRUE(summary->urlString().endsWith("/documentation/swiftui"));
    EXPECT_EQ(tagNames(summary), (QStringList{"ios", "ai"}));

    // One row per seeded bookmark. A nullopt length means that the text must be absent, and age is
    // the number of seconds before now at which the bookmark was created.
    struct Expected {
        QUuid id;
        const char* status;
        double age;
        qsizetype titleLength;
        std::optional<qsizetype> sourceLength;
        std::optional<qsizetype> failureLength;
        QStringList tags;
    };
    // Read the pending row as: created at now - 1800 s, a title of 13 graphemes, a source text of
    // 13, no failure reason, and the single tag "web".
    const Expected table[] = {
        {SeedData::summaryBookmarkID, "ready", 3600, 19, 26, std::nullopt, {"ios", "ai"}},
        {SeedData::pendingBookmarkID, "pending", 1800, 13, 13, std::nullopt, {"web"}},
        {SeedData::failedBookmarkID, "failed", 600, 15, std::nullopt, 21, {}},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.status);
        const auto bookmark = find(expected.id);
        ASSERT_TRUE(bookmark);
        EXPECT_EQ(bookmark->processingStatusRaw(), QLatin1String(expected.status));
        EXPECT_EQ(bookmark->createdAt(), now.addingSeconds(-expected.age));
        // Only createdAt is set back in time; updatedAt is the moment of seeding for all three.
        EXPECT_EQ(bookmark->updatedAt(), now);
        EXPECT_EQ(Text::graphemeCount(bookmark->title()), expected.titleLength);
        EXPECT_EQ(length(bookmark->sourceText()), expected.sourceLength);
        EXPECT_EQ(length(bookmark->failureReason()), expected.failureLength);
        EXPECT_FALSE(bookmark->processingFailureRaw());
        EXPECT_EQ(tagNames(bookmark), expected.tags);
        // The table has no columns for the summary and the category, so their absence on the other
        // two bookmarks is checked here.
        if (expected.id != SeedData::summaryBookmarkID) {
            EXPECT_FALSE(bookmark->tldr());
            EXPECT_FALSE(bookmark->categoryID());
        }
    }
    // The loop has already shown that this bookmark and its source text exist, so both can be
    // dereferenced. U+2026 is the one-character ellipsis; three full stops would not match.
    EXPECT_TRUE(find(SeedData::pendingBookmarkID)->sourceText()->endsWith(QChar(0x2026)));
}

// The stored bookmark is made with a title and no chosen id, so the seed has to recognise it by
// title. The empty tag list shows that the seed stops before it creates any tags.
TEST_F(SeedDataTest, BookmarksAddNothingWhenTheSummaryTitleIsStored)
{
    repository.save(Bookmark::make({.title = SeedData::summaryBookmarkTitle, .createdAt = Date(5)}));
    SeedData::seedBookmarks(repository, library.clock);

    EXPECT_EQ(repository.fetchBookmarks().size(), 1);
    EXPECT_TRUE(allTagNames().isEmpty());
}

TEST_F(SeedDataTest, QueueAddsThreeNewBookmarksOnEveryCall)
{
    const Date now = library.clock.now();
    SeedData::seedQueue(repository, library.clock);
    // The clock has not moved between the calls, so each bookmark of the second batch has the same
    // createdAt as its counterpart in the first.
    SeedData::seedQueue(repository, library.clock);

    const auto bookmarks = repository.fetchBookmarks();
    ASSERT_EQ(bookmarks.size(), 6);
    QSet<QUuid> ids;
    for (const auto& bookmark : bookmarks) {
        ids.insert(bookmark->id());
        EXPECT_FALSE(bookmark->categoryID());
        EXPECT_FALSE(bookmark->sourceText());
        EXPECT_FALSE(bookmark->tldr());
        EXPECT_TRUE(tagNames(bookmark).isEmpty());
    }
    // Six distinct ids for six bookmarks: the second call makes new ids rather than reusing those
    // of the first.
    EXPECT_EQ(ids.size(), 6);

    // Newest first: the thin one (5 min), the failed one (10 min), the waiting one (30 min).
    const struct {
        const char* status;
        double age;
        bool hasReason;
    } order[] = {{"insufficient", 300, true}, {"failed", 600, true}, {"pending", 1800, false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(order[i].status);
        // Equal creation times put the two batches side by side: indexes 0 and 1 are the
        // insufficient ones, 2 and 3 the failed, 4 and 5 the pending. Taking i * 2 gives 0, 2 and
        // 4, the first of each pair.
        const auto& bookmark = bookmarks[i * 2];
        EXPECT_EQ(bookmark->processingStatusRaw(), QLatin1String(order[i].status));
        EXPECT_EQ(bookmark->createdAt(), now.addingSeconds(-order[i].age));
        EXPECT_EQ(bookmark->failureReason().has_value(), order[i].hasReason);
        EXPECT_TRUE(bookmark->title().startsWith(QStringLiteral("【Queue】")));
    }
}

TEST_F(SeedDataTest, CategoriesFollowTheBuiltInsAndHoldTheMoveBookmark)
{
    library.clock.advance(12.5);
    // Only the moved bookmark's updatedAt follows this clock value; the other times checked below
    // come from the fixed T.
    const Date now = library.clock.now();
    SeedData::seedCategories(library.context, repository, library.clock);

    auto categories = library.context.fetch<SavedCategory>();
    // 11 built-ins plus the 4 seeded categories, which therefore take positions 11 to 14.
    ASSERT_EQ(categories.size(), 15);
    // The fetch order is not relied on. After sorting, the loop proves that the positions run from
    // 0 to 14 with no gap and no duplicate.
    std::stable_sort(categories.begin(), categories.end(),
                     [](const auto& a, const auto& b) { return a->sortOrder() < b->sortOrder(); });
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(categories[i]->sortOrder(), i);

    const Date T = Date::fromUnixTime(1700000000);
    // The two constructors count from epochs 978307200 seconds apart: 1700000000 - 978307200 =
    // 721692800.
    EXPECT_EQ(T, Date(721692800));
    const struct {
        QUuid id;
        QString name;
        const char* kind;
        QString icon;
        const char* color;
        // Seconds after T, one apart, so the four categories also have distinct, ordered creation
        // times.
        double offset;
    } expected[] = {
        {SeedData::symbolCategoryID, "シンボルカテゴリ", "symbol", "hammer", "blue", 0},
        {SeedData::emojiCategoryID, "絵文字カテゴリ", "emoji", QString::fromUcs4(U"\U0001F9EA"), "green", 1},
        {SeedData::longNameCategoryID, "とても長いカテゴリ名サンプル二十文字確認", "symbol", "text.book.closed",
         "purple", 2},
        {SeedData::deletableCategoryID, "削除対象カテゴリ", "symbol", "bookmark", "red", 3},
    };
    for (int i = 0; i < 4; ++i) {
        const auto& category = categories[11 + i];
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(category->id(), expected[i].id);
        EXPECT_EQ(category->recordID(), expected[i].id);
        EXPECT_EQ(category->name(), expected[i].name);
        EXPECT_FALSE(category->builtInKeyRaw());
        EXPECT_EQ(category->iconKindRaw(), QLatin1String(expected[i].kind));
        EXPECT_EQ(category->iconValue(), expected[i].icon);
        EXPECT_EQ(category->colorKeyRaw(), QLatin1String(expected[i].color));
        EXPECT_FALSE(category->isArchived());
        EXPECT_FALSE(category->archivedAt());
        EXPECT_FALSE(category->replacementCategoryID());
        EXPECT_EQ(category->createdAt(), T.addingSeconds(expected[i].offset));
        EXPECT_EQ(category->updatedAt(), T.addingSeconds(expected[i].offset));
    }
    EXPECT_EQ(Text::graphemeCount(categories[13]->name()), 20);
    // U+1F9EA lies outside the basic plane, so it takes two UTF-16 units and four UTF-8 bytes. A
    // result of 4 also shows that no variation selector follows it.
    EXPECT_EQ(Text::utf8ByteCount(categories[12]->iconValue()), 4);

    ASSERT_EQ(repository.fetchBookmarks().size(), 1);
    const auto moved = find(SeedData::categoryMoveBookmarkID);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->createdAt(), T);
    EXPECT_EQ(moved->categoryAssignmentUpdatedAt(), T);
    EXPECT_EQ(moved->updatedAt(), now);
    EXPECT_EQ(moved->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    // The bookmark sits in the deletable category and carries both its id and its name, so the two
    // must agree.
    EXPECT_EQ(moved->categoryID(), SeedData::deletableCategoryID);
    EXPECT_EQ(moved->category(), QStringLiteral("削除対象カテゴリ"));
    EXPECT_EQ(moved->categoryAssignmentOriginBookmarkID(), SeedData::categoryMoveBookmarkID);
    EXPECT_EQ(moved->processingStatusRaw(), "ready");
    EXPECT_EQ(Text::graphemeCount(moved->title()), 22);
    EXPECT_EQ(Text::graphemeCount(*moved->sourceText()), 24);
    EXPECT_EQ(Text::graphemeCount(*moved->tldr()), 35);
}

// Stores one of the four categories and the move bookmark beforehand, under the seed's own ids but
// with other content, to show that existing records are neither replaced nor doubled.
TEST_F(SeedDataTest, CategoriesAddOnlyWhatIsMissing)
{
    library.context.insert(SavedCategory::make({.id = SeedData::emojiCategoryID,
                                                .recordID = SeedData::emojiCategoryID,
                                                .name = QStringLiteral("kept"),
                                                .sortOrder = 40}));
    library.context.save();
    repository.save(Bookmark::make({.id = SeedData::categoryMoveBookmarkID, .title = "mine", .createdAt = Date(3)}));

    SeedData::seedCategories(library.context, repository, library.clock);

    const auto categories = library.context.fetch<SavedCategory>();
    // 11 built-ins, the one stored above and the 3 that were absent make 15.
    EXPECT_EQ(categories.size(), 15);
    int emoji = 0;
    for (const auto& category : categories) {
        if (category->id() == SeedData::emojiCategoryID) {
            ++emoji;
            EXPECT_EQ(category->name(), "kept");
        }
    }
    EXPECT_EQ(emoji, 1);
    ASSERT_EQ(repository.fetchBookmarks().size(), 1);
    EXPECT_EQ(find(SeedData::categoryMoveBookmarkID)->title(), "mine");
}

TEST_F(SeedDataTest, AFailingSaveEndsTheSeedWithItsError)
{
    library.failSaves = true;
    EXPECT_THROW(SeedData::seedQueue(repository, library.clock), test::SaveFailure);
    EXPECT_THROW(SeedData::seedBookmarks(repository, library.clock), test::SaveFailure);
    library.failSaves = false;
    // A refused save must leave no bookmark behind that the repository can still fetch once saving
    // works again.
    EXPECT_TRUE(repository.fetchBookmarks().isEmpty());
}

}  // namespace
}  // namespace pellora
