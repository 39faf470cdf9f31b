/*
 * Tests the behaviour the repository interface supplies itself, through a small implementation
 * that leaves most operations empty. Resolving a list of tags ends in the single-name lookup
 * defined here, and the text-and-tag search ends in the query overload, which records what it was
 * given.
 */
#include "PelloraKit/LibraryStore/BookmarkRepository.h"

#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Supplies only resolveTag(name): one tag per normalised name, so the interface's defaults for
// aliases and lists do the rest.
class MinimalRepository final : public BookmarkRepository {
public:
    // Keyed by normalised name, so spellings that normalise alike share one tag object.
    QHash<QString, std::shared_ptr<Tag>> tags;
    BookmarkQuery lastQuery;

    QList<ActivityRecord> activityRecords() override { return {}; }
    QList<std::shared_ptr<Bookmark>> fetchBookmarks() override { return {}; }
    std::shared_ptr<Bookmark> bookmark(const QUuid&) override { return nullptr; }
    void save(const std::shared_ptr<Bookmark>&) override {}
    void deleteBookmark(const std::shared_ptr<Bookmark>&) override {}
    using BookmarkRepository::resolveTag;
    // Overriding one overload hides the inherited ones of that name, so the using declaration is
    // needed to keep them callable here.
    std::shared_ptr<Tag> resolveTag(const QString& name) override
    {
        // Looking up a new name inserts a null entry, which is filled through the reference before
        // anything else touches the hash.
        auto& tag = tags[TagName::normalize(name)];
        if (!tag)
            tag = Tag::make(Uuid::random(), name, {});
        return tag;
    }
    void applyAIReplacement(const BookmarkAIReplacement&, const std::shared_ptr<Bookmark>&, std::stop_token) override {}
    using BookmarkRepository::searchBookmarks;
    QList<std::shared_ptr<Bookmark>> searchBookmarks(const BookmarkQuery& query) override
    {
        // Kept so that a test can see the query the two-argument search built.
        lastQuery = query;
        return {};
    }
    void rollback() override {}
};

TEST(BookmarkRepositoryTest, DefaultResolveTagsMergesOverlappingEntriesWhereTheFirstStood)
{
    MinimalRepository repository;
    // The second and third entries overlap in "gardenclub", so they become one tag in the second
    // place. It takes the later entry's name, and "garden" joins "plants" as an alias.
    const auto result = repository.resolveTags({{QStringLiteral("first"), {}},
                                                {QStringLiteral("Garden"), {QStringLiteral("gardenclub")}},
                                                {QStringLiteral("GardenClub"), {QStringLiteral("plants")}}});
    ASSERT_EQ(result.size(), 2);
    EXPECT_EQ(result[0]->name(), QStringLiteral("first"));
    EXPECT_EQ(result[1]->name(), QStringLiteral("gardenclub"));
    EXPECT_EQ(result[1]->aliases(), (QStringList{QStringLiteral("garden"), QStringLiteral("plants")}));
    EXPECT_TRUE(repository.resolveTags({}).isEmpty());
}

TEST(BookmarkRepositoryTest, SearchByTextAndTagBuildsTheQuery)
{
    MinimalRepository repository;
    repository.searchBookmarks(QStringLiteral("text"), QStringLiteral("tag"));
    EXPECT_EQ(repository.lastQuery, (BookmarkQuery{.text = QStringLiteral("text"), .tags = {QStringLiteral("tag")}}));
    // Absent arguments must leave the query at its defaults, not add an empty text or tag.
    repository.searchBookmarks(std::nullopt, std::nullopt);
    EXPECT_EQ(repository.lastQuery, BookmarkQuery{});
}

}  // namespace
}  // namespace pellora
