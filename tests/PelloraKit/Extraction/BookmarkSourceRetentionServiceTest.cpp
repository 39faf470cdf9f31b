/*
 * Runs a retention service over bookmarks stored in a test library and checks what remains of
 * their source text. Bookmarks enter through the fixture's helper, then apply() reaches them
 * through the repository, whose save callback the tests count or make fail. Results are read from
 * the same bookmark objects that were stored, without loading them again.
 */
#include "PelloraKit/Extraction/BookmarkSourceRetentionService.h"

#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Members are built in declaration order: the repository takes the library's context and clock,
// and the service takes the repository, so moving one up would use an object before it is built.
class BookmarkSourceRetentionServiceTest : public ::testing::Test {
protected:
    test::LibraryFixture library;
    SqliteBookmarkRepository repository{library.context, library.clock, {library.save(), {}}};
    BookmarkSourceRetentionService service{repository};

    // Saves straight through the context, not through the repository's callback. The address is
    // built from arrivedAt, so bookmarks in one test need different dates to get different
    // addresses.
    std::shared_ptr<Bookmark> stored(const QString& status, std::optional<QString> text, Date arrivedAt)
    {
        auto bookmark = library.bookmark(
            {.urlString = QStringLiteral("https://example.com/%1").arg(arrivedAt.secondsSinceReferenceDate),
             .sourceText = std::move(text),
             .arrivedAt = arrivedAt});
        bookmark->setProcessingStatusRaw(status);
        library.context.save();
        return bookmark;
    }
};

TEST_F(BookmarkSourceRetentionServiceTest, ShapesEveryBookmarkByItsStatus)
{
    struct Case {
        const char* name;
        QString status;
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    const QString long9000 = QString(9000, u'a');
    // Ready and insufficient drop their text whatever it holds. The other statuses lose blank text
    // and keep the first 8000 characters, so 8001 is cut by one while exactly 8000 stays as it is.
    const Case cases[] = {
        {"ready loses its text", QStringLiteral("ready"), QStringLiteral("article"), std::nullopt},
        {"insufficient without text", QStringLiteral("insufficient"), std::nullopt, std::nullopt},
        {"failed keeps 8000", QStringLiteral("failed"), long9000, long9000.left(8000)},
        {"blank pending loses it", QStringLiteral("pending"), QStringLiteral(" \n\t "), std::nullopt},
        {"pending at the limit", QStringLiteral("pending"), QString(8000, u'b'), QString(8000, u'b')},
        {"an unknown status counts as pending", QStringLiteral("archived"), QString(8001, u'c'), QString(8000, u'c')},
        {"insufficient with text", QStringLiteral("insufficient"), QStringLiteral("x"), std::nullopt},
    };
    std::vector<std::shared_ptr<Bookmark>> bookmarks;
    int changed = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        bookmarks.push_back(stored(cases[i].status, cases[i].text, Date(2000 + double(i))));
        // Five of the seven rows differ, so apply() must return 5 and save five times, once per
        // changed bookmark.
        changed += cases[i].text != cases[i].expected ? 1 : 0;
    }
    // The clock moves after the bookmarks are stored, so a fresh updatedAt stands apart from the
    // 1000 that unchanged rows keep.
    library.clock.setNow(Date(900000000));
    const int savesBefore = library.saves;
    EXPECT_EQ(service.apply(), changed);
    EXPECT_EQ(library.saves - savesBefore, changed);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(bookmarks[i]->sourceText(), cases[i].expected);
        EXPECT_EQ(bookmarks[i]->updatedAt(), cases[i].text != cases[i].expected ? Date(900000000) : Date(1000));
        EXPECT_EQ(bookmarks[i]->processingStatusRaw(), cases[i].status);
    }
    // A second run finds everything already in shape.
    EXPECT_EQ(service.apply(), 0);
}

TEST_F(BookmarkSourceRetentionServiceTest, EmptyLibraryChangesNothing)
{
    EXPECT_EQ(service.apply(), 0);
    EXPECT_EQ(library.saves, 0);
}

TEST_F(BookmarkSourceRetentionServiceTest, SaveErrorStopsTheRunNewestFirst)
{
    auto older = stored(QStringLiteral("ready"), QStringLiteral("old"), Date(2000));
    auto middle = stored(QStringLiteral("ready"), QStringLiteral("middle"), Date(3000));
    auto newest = stored(QStringLiteral("ready"), QStringLiteral("new"), Date(4000));
    // The first save takes this from 1 to 0 and succeeds; the second finds 0 and throws. The
    // callback holds it by reference, so it must outlive the repository.
    int allowed = 1;
    SqliteBookmarkRepository failing{library.context,
                                     library.clock,
                                     {[&] {
                                          if (allowed-- <= 0)
                                              throw test::SaveFailure();
                                          library.context.save();
                                      },
                                      {}}};
    BookmarkSourceRetentionService run(failing);
    EXPECT_THROW(run.apply(), test::SaveFailure);
    // The run goes by arrivedAt from 4000 down: the newest keeps its saved change, and the throw
    // at 3000 ends the run before 2000 is reached.
    EXPECT_EQ(newest->sourceText(), std::nullopt);
    EXPECT_EQ(middle->sourceText(), QStringLiteral("middle"));  // rolled back
    EXPECT_EQ(older->sourceText(), QStringLiteral("old"));
}

}  // namespace
}  // namespace pellora
