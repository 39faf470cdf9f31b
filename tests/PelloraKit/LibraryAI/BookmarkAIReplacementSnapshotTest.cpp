#include "PelloraKit/LibraryAI/BookmarkAIReplacementSnapshot.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "platform/foundation/Uuid.h"

#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pellora;
using namespace Qt::Literals::StringLiterals;

namespace {

std::shared_ptr<Bookmark> readyBookmark(test::LibraryStore& store, CategoryAssignmentSource source)
{
    QList<std::shared_ptr<Tag>> tags;
    for (const QString& name : {u" Rust"_s, u"ＧＯ"_s}) {
        auto tag = Tag::make(Uuid::random(), name, {});
        tag->setName(name);  // as a peer may have stored it, not normalised
        store.context.insert(tag);
        tags.append(tag);
    }
    auto bookmark = Bookmark::make({.urlString = u"https://example.com/s"_s,
                                    .title = u"Caf\u00e9"_s,
                                    .tldr = u"Summary"_s,
                                    .category = u"News"_s,
                                    .categoryID = Uuid::random(),
                                    .categoryAssignmentSource = source,
                                    .categoryAssignmentUpdatedAt = Date(10),
                                    .categoryAssignmentOriginBookmarkID = Uuid::random(),
                                    .processingStatus = ProcessingStatus::ready,
                                    .arrivedAt = Date(20),
                                    .createdAt = Date(5),
                                    .tags = tags});
    store.context.insert(bookmark);
    return bookmark;
}

}  // namespace

TEST(BookmarkAIReplacementSnapshotTest, TagNamesAreNormalisedAndSorted)
{
    test::LibraryStore store;
    const auto bookmark = readyBookmark(store, CategoryAssignmentSource::ai);
    EXPECT_EQ(BookmarkAIReplacementSnapshot::of(*bookmark).tagNames, (QStringList{u"go"_s, u"rust"_s}));
}

TEST(BookmarkAIReplacementSnapshotTest, AnyChangeOfTheFieldsItRestsOnIsSeen)
{
    using Change = std::function<void(Bookmark&)>;
    struct Case {
        const char* name;
        Change change;
        bool matchesUnderAI;
        bool matchesUnderManual;
    };
    const Case cases[] = {
        {"nothing", [](Bookmark&) {}, true, true},
        {"title in another normal form", [](Bookmark& b) { b.setTitle(u"Cafe\u0301"_s); }, true, true},
        {"title", [](Bookmark& b) { b.setTitle(u"Cafe"_s); }, false, false},
        {"url", [](Bookmark& b) { b.setUrlString(u"https://example.com/t"_s); }, false, false},
        {"summary cleared", [](Bookmark& b) { b.setTldr(std::nullopt); }, false, false},
        {"summary with a trailing space", [](Bookmark& b) { b.setTldr(u"Summary "_s); }, false, false},
        {"a tag more",
         [](Bookmark& b) {
             b.setTags(b.tags().value() + QList<std::shared_ptr<Tag>>{Tag::make(Uuid::random(), u"C"_s, {})});
         },
         false, false},
        {"status", [](Bookmark& b) { b.setProcessingStatus(ProcessingStatus::failed); }, false, false},
        {"failure record", [](Bookmark& b) { b.setProcessingFailureRaw(u"{}"_s); }, false, false},
        {"creation time", [](Bookmark& b) { b.setCreatedAt(Date(6)); }, false, false},
        {"arrival time cleared", [](Bookmark& b) { b.setArrivedAt(std::nullopt); }, false, false},
        {"category name", [](Bookmark& b) { b.setCategory(u"Sports"_s); }, false, true},
        {"category id", [](Bookmark& b) { b.setCategoryID(Uuid::random()); }, false, true},
        {"assignment time", [](Bookmark& b) { b.setCategoryAssignmentUpdatedAt(Date(11)); }, false, true},
        {"assignment origin", [](Bookmark& b) { b.setCategoryAssignmentOriginBookmarkID(std::nullopt); }, false, true},
        // Taking the category over by hand is no change to what a replacement may touch.
        {"source now manual", [](Bookmark& b) { b.setCategoryAssignmentSource(CategoryAssignmentSource::manual); },
         true, true},
        {"source now unknown", [](Bookmark& b) { b.setCategoryAssignmentSourceRaw(u"robot"_s); }, false, false},
    };
    for (const CategoryAssignmentSource source : {CategoryAssignmentSource::ai, CategoryAssignmentSource::manual}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under " + toRaw(source).toStdString());
            test::LibraryStore store;
            const auto bookmark = readyBookmark(store, source);
            const auto snapshot = BookmarkAIReplacementSnapshot::of(*bookmark);
            c.change(*bookmark);
            EXPECT_EQ(snapshot.matches(*bookmark),
                      source == CategoryAssignmentSource::ai ? c.matchesUnderAI : c.matchesUnderManual);
        }
    }
}
