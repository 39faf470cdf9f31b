/*
 * Checks that a snapshot of a bookmark notices later changes to the fields it covers. A bookmark
 * with those fields filled in is stored, its snapshot is taken, one field is changed, and the
 * snapshot is compared with the same live object. The outcome depends on who assigned the
 * category: under an AI assignment the category fields count, under a manual one they do not. Tag
 * names are compared in canonical, sorted form.
 */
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

// Stores a ready bookmark whose optional fields hold values, so that clearing one is a real
// change. The title uses the composed é, which lets a case swap in the decomposed spelling of the
// same word. The caller chooses the category source because the expected matches depend on it.
std::shared_ptr<Bookmark> readyBookmark(test::LibraryStore& store, CategoryAssignmentSource source)
{
    QList<std::shared_ptr<Tag>> tags;
    // Tag::make would turn these into "rust" and "go", so setName puts the raw spelling back. The
    // snapshot then has to do the normalizing itself.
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
    // The full-width letters fold to "go" and the leading blank of " Rust" is cut. The tags were
    // added with Rust first, so the order here comes from sorting.
    EXPECT_EQ(BookmarkAIReplacementSnapshot::of(*bookmark).tagNames, (QStringList{u"go"_s, u"rust"_s}));
}

TEST(BookmarkAIReplacementSnapshotTest, AnyChangeOfTheFieldsItRestsOnIsSeen)
{
    using Change = std::function<void(Bookmark&)>;
    // One change with two expected answers, one for a bookmark whose category came from the AI and
    // one for a category chosen by hand.
    struct Case {
        const char* name;
        Change change;
        bool matchesUnderAI;
        bool matchesUnderManual;
    };
    // Text is compared by canonical equivalence but not trimmed: the decomposed "Café" still
    // matches, while "Summary " with a trailing blank does not. The four rows for category name,
    // id, assignment time and origin are those where the two answers differ. An unknown raw source
    // such as "robot" matches under neither, unlike a change to manual.
    const Case cases[] = {
        {.name = "nothing", .change = [](Bookmark&) {}, .matchesUnderAI = true, .matchesUnderManual = true},
        {.name = "title in another normal form",
         .change = [](Bookmark& b) { b.setTitle(u"Cafe\u0301"_s); },
         .matchesUnderAI = true,
         .matchesUnderManual = true},
        {.name = "title",
         .change = [](Bookmark& b) { b.setTitle(u"Cafe"_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "url",
         .change = [](Bookmark& b) { b.setUrlString(u"https://example.com/t"_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "summary cleared",
         .change = [](Bookmark& b) { b.setTldr(std::nullopt); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "summary with a trailing space",
         .change = [](Bookmark& b) { b.setTldr(u"Summary "_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "a tag more",
         .change =
             [](Bookmark& b) {
                 // setTags replaces the whole list, so the old tags are passed along with the new
                 // one; otherwise the case would test a removal as well as an addition.
                 b.setTags(b.tags().value() + QList<std::shared_ptr<Tag>>{Tag::make(Uuid::random(), u"C"_s, {})});
             },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "status",
         .change = [](Bookmark& b) { b.setProcessingStatus(ProcessingStatus::failed); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "failure record",
         .change = [](Bookmark& b) { b.setProcessingFailureRaw(u"{}"_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "creation time",
         .change = [](Bookmark& b) { b.setCreatedAt(Date(6)); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "arrival time cleared",
         .change = [](Bookmark& b) { b.setArrivedAt(std::nullopt); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
        {.name = "category name",
         .change = [](Bookmark& b) { b.setCategory(u"Sports"_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = true},
        {.name = "category id",
         .change = [](Bookmark& b) { b.setCategoryID(Uuid::random()); },
         .matchesUnderAI = false,
         .matchesUnderManual = true},
        {.name = "assignment time",
         .change = [](Bookmark& b) { b.setCategoryAssignmentUpdatedAt(Date(11)); },
         .matchesUnderAI = false,
         .matchesUnderManual = true},
        {.name = "assignment origin",
         .change = [](Bookmark& b) { b.setCategoryAssignmentOriginBookmarkID(std::nullopt); },
         .matchesUnderAI = false,
         .matchesUnderManual = true},
        // Taking the category over by hand is no change to what a replacement may touch.
        {.name = "source now manual",
         .change = [](Bookmark& b) { b.setCategoryAssignmentSource(CategoryAssignmentSource::manual); },
         .matchesUnderAI = true,
         .matchesUnderManual = true},
        {.name = "source now unknown",
         .change = [](Bookmark& b) { b.setCategoryAssignmentSourceRaw(u"robot"_s); },
         .matchesUnderAI = false,
         .matchesUnderManual = false},
    };
    for (const CategoryAssignmentSource source : {CategoryAssignmentSource::ai, CategoryAssignmentSource::manual}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " under " + toRaw(source).toStdString());
            // A new store and bookmark for each case keep one change from leaking into the next,
            // so a mismatch can be put down to the single field that was touched.
            test::LibraryStore store;
            const auto bookmark = readyBookmark(store, source);
            // The snapshot must be taken before the change, because matches reads the current
            // state of the very object that is about to be altered.
            const auto snapshot = BookmarkAIReplacementSnapshot::of(*bookmark);
            c.change(*bookmark);
            // The answer is picked by the source the bookmark had when the snapshot was taken, not
            // by the one it has now. For "source now manual" under AI, the AI column therefore
            // still applies, and it expects a match.
            EXPECT_EQ(snapshot.matches(*bookmark),
                      source == CategoryAssignmentSource::ai ? c.matchesUnderAI : c.matchesUnderManual);
        }
    }
}
