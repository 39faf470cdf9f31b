/*
 * Checks the direct way of saving a shared item, which adds a bookmark on each call and does not
 * look for an earlier one with the same link. One form of save works on a repository given by the
 * caller; the other opens the app group's store itself through a persistence environment. The
 * tests cover the title fallback, the limits on the text and what happens when the store cannot be
 * found or written.
 */
#include "PelloraKit/Inbox/IncomingBookmarkSaver.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "platform/records/ModelContext.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThrownError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Only a missing title triggers the fallback. An empty title, or one with spaces around it, counts
// as given and is stored unchanged. A link with a host gets the host, so the first row gives
// news.example.com; plain text and mailto addresses have none, so the whole address is used.
TEST(IncomingBookmarkSaverTest, TitlesFallBackToTheHostThenTheAddress)
{
    struct Row {
        const char* url;
        std::optional<QString> title;
        QString expected;
    };
    const Row rows[] = {
        {"https://news.example.com/a?b=1", std::nullopt, "news.example.com"},
        {"not a url", std::nullopt, "not a url"},
        {"mailto:someone@example.com", std::nullopt, "mailto:someone@example.com"},
        {"https://example.com/a", QString(""), ""},
        {"https://example.com/a", QString("  Given "), "  Given "},
    };
    test::LibraryFixture library;
    SqliteBookmarkRepository repository(library.context, library.clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const auto bookmark = IncomingBookmarkSaver::save({row.url, row.title, {}, {}, {}}, repository, library.clock);
        EXPECT_EQ(bookmark->title(), row.expected);
        EXPECT_EQ(bookmark->urlString(), QString::fromUtf8(row.url));
    }
}

TEST(IncomingBookmarkSaverTest, EveryCallAddsAPendingBookmark)
{
    test::LibraryFixture library;
    SqliteBookmarkRepository repository(library.context, library.clock);
    // The text is one character over the limit: 8001 go in and 8000 are stored. Saving the same
    // payload twice must still give two bookmarks with different ids.
    const SharedItemPayload payload{"https://example.com/same", "Same", QString(8001, u'x'), {}, {}};
    const auto first = IncomingBookmarkSaver::save(payload, repository, library.clock);
    const auto second = IncomingBookmarkSaver::save(payload, repository, library.clock);
    EXPECT_NE(first->id(), second->id());
    EXPECT_EQ(repository.fetchBookmarks().size(), 2);
    EXPECT_EQ(first->sourceText()->size(), 8000);
    EXPECT_EQ(first->processingStatusRaw(), "pending");
    EXPECT_EQ(first->tags(), QList<std::shared_ptr<Tag>>{});
    EXPECT_EQ(first->companionAutomaticEligible(), true);
    EXPECT_EQ(first->createdAt(), library.clock.now());
    EXPECT_FALSE(first->processingProfileRaw() || first->createdTimeZoneIdentifier() || first->arrivedAt());

    // Text that consists only of white space is stored as no text at all, not as an empty string.
    const auto blank
        = IncomingBookmarkSaver::save({"https://example.com/b", {}, " \n ", {}, {}}, repository, library.clock);
    EXPECT_FALSE(blank->sourceText());
}

TEST(IncomingBookmarkSaverTest, TheStoreOfTheAppGroupIsOpenedForTheCall)
{
    test::ScratchDirectory scratch;
    const ManualClock clock(Date(810000000));
    // The environment decides where the store lies, so pointing it at the scratch directory keeps
    // the test away from the user's own library.
    PersistenceController::Environment environment;
    environment.appGroupDirectory = [&] { return std::optional<QString>(scratch.path()); };
    const auto saved = IncomingBookmarkSaver::save({"https://example.com/shared", {}, {}, {}, {}}, clock, environment);

    // Another connection sees it.
    PersistenceController controller(false, true, environment);
    ModelContext context(controller.container());
    SqliteBookmarkRepository repository(context, clock);
    const auto stored = repository.bookmark(saved->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title(), "example.com");

    // Without an app group directory there is no place for the store, and the call reports this as
    // an error instead of saving elsewhere.
    PersistenceController::Environment none;
    none.appGroupDirectory = [] { return std::optional<QString>(); };
    EXPECT_TRUE(test::thrownError<PersistenceControllerError>([&] {
        IncomingBookmarkSaver::save({"https://example.com/x", {}, {}, {}, {}}, clock, none);
    }));
}

// The error of the failed save reaches the caller unchanged, and the repository holds no bookmark
// afterwards.
TEST(IncomingBookmarkSaverTest, AFailedSaveIsPassedOn)
{
    test::LibraryFixture library;
    SqliteBookmarkRepository repository(library.context, library.clock, {library.save(), {}});
    library.failSaves = true;
    EXPECT_TRUE(test::thrownError<test::SaveFailure>([&] {
        IncomingBookmarkSaver::save({"https://example.com/f", {}, {}, {}, {}}, repository, library.clock);
    }));
    library.failSaves = false;
    EXPECT_TRUE(repository.fetchBookmarks().isEmpty());
}

}  // namespace
}  // namespace pellora
