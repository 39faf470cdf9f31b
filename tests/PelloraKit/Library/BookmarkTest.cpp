/*
 * Pins the stored shape of a bookmark and the typed views laid over its raw fields. Most views
 * follow one rule: writing stores a raw text or number, and reading a value that cannot be
 * understood gives a fallback or nothing while leaving the stored value alone. Tests of
 * persistence save through one context and fetch through a second one on the same container; tests
 * of views work on a bookmark that is never inserted. The saved companion result has an extra
 * condition, since it is readable only while the bookmark's current fingerprint and address agree
 * with those noted when it was saved.
 */
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::FieldWrites;

TEST(BookmarkTest, SchemaHasThirtySevenFieldsInOrderWithTheirDefaults)
{
    // The order matters as well as the names: the checks on delete rules below address fields by
    // their position in this list.
    const QStringList expected{"id",
                               "urlString",
                               "title",
                               "companionInputFingerprint",
                               "companionAutomaticEligible",
                               "savedCompanionResultRaw",
                               "savedCompanionFingerprint",
                               "savedCompanionURLIdentity",
                               "savedCompanionPrefersRegular",
                               "sourceText",
                               "tldr",
                               "category",
                               "categoryID",
                               "categoryAssignmentSourceRaw",
                               "categoryAssignmentUpdatedAt",
                               "categoryAssignmentOriginBookmarkID",
                               "faviconURL",
                               "imageURL",
                               "isRead",
                               "readAt",
                               "processingStatusRaw",
                               "failureReason",
                               "processingFailureRaw",
                               "extractionPolicyVersion",
                               "processingProfileRaw",
                               "inputOriginRaw",
                               "captureDispositionRaw",
                               "captureTextSizeRaw",
                               "captureBlockCountRaw",
                               "captureFeatureFlagsRaw",
                               "arrivedAt",
                               "createdAt",
                               "createdTimeZoneIdentifier",
                               "updatedAt",
                               "tags",
                               "notes",
                               "noteMergedBookmarkIDs"};
    EXPECT_EQ(test::fieldNames(Bookmark::recordType()), expected);

    const auto& fields = Bookmark::recordType().fields();
    // Counting from zero, 34 is tags and 35 is notes. Deleting a bookmark therefore only unlinks
    // its tags but takes its notes along.
    EXPECT_EQ(fields[34].deleteRule, DeleteRule::nullify);
    EXPECT_EQ(fields[35].deleteRule, DeleteRule::cascade);
    int optionalCount = 0;
    for (const FieldSpec& field : fields)
        optionalCount += field.optional ? 1 : 0;
    // 37 fields less the 7 required ones leaves 30. A new required field changes the schema total
    // but not this number.
    EXPECT_EQ(optionalCount, 30);  // all but id, urlString, title, isRead, processingStatusRaw, createdAt, updatedAt

    auto fresh = std::make_shared<Bookmark>();
    EXPECT_EQ(fresh->processingStatusRaw(), QStringLiteral("pending"));
    EXPECT_FALSE(fresh->isRead());
    // Relationships that were never set are absent, which is not the same as an empty list.
    EXPECT_FALSE(fresh->tags());
    EXPECT_FALSE(fresh->notes());
    EXPECT_FALSE(fresh->noteMergedBookmarkIDs());
}

TEST(BookmarkTest, ConstructorWritesItsValuesAndLeavesTheRestAbsent)
{
    test::LibraryStore store;
    const QUuid id = QUuid::createUuid();
    auto bookmark = Bookmark::make({.id = id,
                                    .urlString = QStringLiteral("https://example.com/a"),
                                    .title = QStringLiteral("A"),
                                    .categoryAssignmentSource = CategoryAssignmentSource::manual,
                                    .processingStatus = ProcessingStatus::ready,
                                    .processingProfile = ContentProcessingProfile::conciseBulletin,
                                    .createdAt = Date(100),
                                    .updatedAt = Date(200)});
    store.context.insert(bookmark);
    store.context.save();

    // A second context makes the checks look at what save() stored, not at the object still held
    // by the first one.
    ModelContext fresh(store.container);
    const auto fetched = fresh.fetch<Bookmark>();
    ASSERT_EQ(fetched.size(), 1);
    const Bookmark& saved = *fetched.first();
    EXPECT_EQ(saved.id(), id);
    EXPECT_EQ(saved.processingStatusRaw(), QStringLiteral("ready"));
    EXPECT_EQ(saved.processingProfileRaw(), QStringLiteral("conciseBulletin"));
    EXPECT_EQ(saved.categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(saved.createdAt(), Date(100));
    EXPECT_EQ(saved.updatedAt(), Date(200));
    // make() was given nothing for these fields, so they must come back absent and not as empty
    // texts or lists.
    EXPECT_FALSE(saved.notes());
    EXPECT_FALSE(saved.tags());
    EXPECT_FALSE(saved.companionInputFingerprint());
    EXPECT_FALSE(saved.savedCompanionResultRaw());
    EXPECT_FALSE(saved.savedCompanionFingerprint());
    EXPECT_FALSE(saved.savedCompanionURLIdentity());
    EXPECT_FALSE(saved.inputOriginRaw());
    EXPECT_FALSE(saved.captureDispositionRaw());
    EXPECT_FALSE(saved.captureFeatureFlagsRaw());
    EXPECT_FALSE(saved.processingFailureRaw());
}

TEST(BookmarkTest, UnknownStoredStatusStaysAndReadsAsPending)
{
    test::LibraryStore store;
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://example.com/")});
    // "archived" is not a known status; it is written through the raw field because the typed
    // setter could not express it.
    bookmark->setProcessingStatusRaw(QStringLiteral("archived"));
    store.context.insert(bookmark);
    store.context.save();

    ModelContext fresh(store.container);
    auto fetched = fresh.fetch<Bookmark>().first();
    EXPECT_EQ(fetched->processingStatus(), ProcessingStatus::pending);
    EXPECT_EQ(fetched->processingStatusRaw(), QStringLiteral("archived"));
    // Reading the fallback must not write it back. Otherwise merely looking at a bookmark would
    // replace the unknown text and leave the context with a change to save.
    EXPECT_FALSE(fresh.hasChanges());
}

TEST(BookmarkTest, EqualityIsRecordIdentity)
{
    test::LibraryStore store;
    // Two records may carry the same id: both are stored, and they compare unequal because
    // equality follows the record, not the id field.
    const QUuid shared = QUuid::createUuid();
    auto first = Bookmark::make({.id = shared});
    auto second = Bookmark::make({.id = shared});
    store.context.insert(first);
    store.context.insert(second);
    store.context.save();
    const auto fetched = store.context.fetch<Bookmark>();
    ASSERT_EQ(fetched.size(), 2);
    EXPECT_NE(fetched[0], fetched[1]);
    // Fetching again in the same context gives an element equal to the earlier one, so results of
    // separate fetches can be compared.
    EXPECT_EQ(store.context.fetch<Bookmark>()[0], fetched[0]);
}

TEST(BookmarkTest, DeletingBookmarkRemovesItsNotesAndKeepsItsTags)
{
    test::LibraryStore store;
    QList<std::shared_ptr<Tag>> tags;
    for (const char* name : {"a", "b", "c"})
        tags.append(Tag::make(QUuid::createUuid(), QString::fromLatin1(name), {}));
    auto bookmark = Bookmark::make({.urlString = QStringLiteral("https://example.com/x"), .tags = tags});
    // Shares tag "a" with the bookmark to be deleted, so that the tag has one owner left
    // afterwards, while "b" and "c" have none.
    auto keeper = Bookmark::make({.urlString = QStringLiteral("https://example.com/y"), .tags = QList{tags[0]}});
    store.context.insert(bookmark);
    store.context.insert(keeper);
    // The returned notes are dropped and never inserted by hand. Being made with an inserted
    // bookmark is enough for them to be saved, as the count of 3 below confirms.
    BookmarkNote::make(QUuid::createUuid(), bookmark, QStringLiteral("one"), std::nullopt, QString(), Date(1));
    BookmarkNote::make(QUuid::createUuid(), bookmark, QStringLiteral("two"), QStringLiteral("c"), QString(), Date(2));
    auto kept
        = BookmarkNote::make(QUuid::createUuid(), keeper, QStringLiteral("kept"), std::nullopt, QString(), Date(3));
    store.context.save();
    // Stops the test here if the notes were not stored, since the single note found later would
    // then say nothing about the cascade.
    ASSERT_EQ(store.context.fetch<BookmarkNote>().size(), 3);

    store.context.deleteRecord(bookmark);
    store.context.save();

    ModelContext fresh(store.container);
    const auto notes = fresh.fetch<BookmarkNote>();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first()->quoteText(), QStringLiteral("kept"));
    const auto storedTags = fresh.fetch<Tag>();
    ASSERT_EQ(storedTags.size(), 3);
    for (const auto& tag : storedTags) {
        // The list is optional, so an absent one is treated as empty in this loop.
        for (const auto& owner : tag->bookmarks().value_or(QList<std::shared_ptr<Bookmark>>{}))
            EXPECT_NE(owner->urlString(), QStringLiteral("https://example.com/x"));
    }
    // The indexes rely on the fetch returning the tags in the order a, b, c. Tag a keeps its link
    // to the keeper; b and c have lists that are present but empty.
    EXPECT_EQ(storedTags[0]->bookmarks()->size(), 1);
    EXPECT_TRUE(storedTags[1]->bookmarks()->isEmpty());
    EXPECT_TRUE(storedTags[2]->bookmarks()->isEmpty());
}

// Each enumeration view: a write stores the raw text; absent and unknown texts read as the fallback
// and stay in the store.
TEST(BookmarkTest, EnumerationViewsReadFallbacksAndWriteRawTexts)
{
    auto b = std::make_shared<Bookmark>();
    // Differs from the known text "ready" only in its first letter, which is enough to make it
    // unknown.
    b->setProcessingStatusRaw(QStringLiteral("Ready"));
    EXPECT_EQ(b->processingStatus(), ProcessingStatus::pending);
    EXPECT_EQ(b->processingStatusRaw(), QStringLiteral("Ready"));
    b->setProcessingStatusRaw(QStringLiteral("insufficient"));
    EXPECT_EQ(b->processingStatus(), ProcessingStatus::insufficient);
    b->setProcessingStatus(ProcessingStatus::failed);
    EXPECT_EQ(b->processingStatusRaw(), QStringLiteral("failed"));

    b->setCategoryAssignmentSourceRaw(QStringLiteral("AI"));
    // This view has no fallback value: an unknown text reads as absent, and writing nullopt below
    // clears the raw field.
    EXPECT_FALSE(b->categoryAssignmentSource());
    b->setCategoryAssignmentSourceRaw(QStringLiteral("ai"));
    EXPECT_EQ(b->categoryAssignmentSource(), CategoryAssignmentSource::ai);
    b->setCategoryAssignmentSource(std::nullopt);
    EXPECT_FALSE(b->categoryAssignmentSourceRaw());

    // Nothing has been written yet, so this is the fallback for an absent text. "novel" below
    // reaches the same value by way of an unknown text.
    EXPECT_EQ(b->processingProfile(), ContentProcessingProfile::standardArticle);
    b->setProcessingProfile(ContentProcessingProfile::conciseBulletin);
    EXPECT_EQ(b->processingProfileRaw(), QStringLiteral("conciseBulletin"));
    b->setProcessingProfileRaw(QStringLiteral("novel"));
    EXPECT_EQ(b->processingProfile(), ContentProcessingProfile::standardArticle);

    EXPECT_EQ(b->inputOrigin(), SharedInputOrigin::unknown);
    EXPECT_EQ(b->captureDisposition(), PageCaptureDisposition::absent);
    EXPECT_EQ(b->captureTextSize(), DiagnosticSizeBucket::none);
    EXPECT_EQ(b->captureBlockCount(), DiagnosticCountBucket::none);
    b->setInputOrigin(SharedInputOrigin::webURL);
    b->setCaptureDisposition(PageCaptureDisposition::insufficientThenFetched);
    // The underscore is there only because long is a C++ keyword; the stored text is plain "long".
    b->setCaptureTextSize(DiagnosticSizeBucket::long_);
    b->setCaptureBlockCount(DiagnosticCountBucket::few);
    EXPECT_EQ(b->inputOriginRaw(), QStringLiteral("webURL"));
    EXPECT_EQ(b->captureDispositionRaw(), QStringLiteral("insufficientThenFetched"));
    EXPECT_EQ(b->captureTextSizeRaw(), QStringLiteral("long"));
    EXPECT_EQ(b->captureBlockCountRaw(), QStringLiteral("few"));
    EXPECT_EQ(b->captureTextSize(), DiagnosticSizeBucket::long_);
    b->setCaptureTextSizeRaw(QStringLiteral("Long"));
    EXPECT_EQ(b->captureTextSize(), DiagnosticSizeBucket::none);
    EXPECT_EQ(b->captureTextSizeRaw(), QStringLiteral("Long"));
}

TEST(BookmarkTest, ViewWritesNotifyUnderTheRawField)
{
    auto b = std::make_shared<Bookmark>();
    // Must exist before the setters run, since it records the writes made from here on.
    FieldWrites writes(*b);
    b->setProcessingStatus(ProcessingStatus::ready);
    b->setCaptureFeatures(SharedCaptureFeatures::fromRawValue(3));
    // One entry per setter, under the name of the stored field. Observers keyed on field names
    // would miss a change announced under the view's name.
    EXPECT_EQ(writes.names, QStringList({"processingStatusRaw", "captureFeatureFlagsRaw"}));
}

TEST(BookmarkTest, CaptureFeatureBits)
{
    auto b = std::make_shared<Bookmark>();
    // The known flags are the five low bits, 1+2+4+8+16 = 31. A value with any other bit set reads
    // as 0 as a whole: 32 has only an unknown bit, and negative numbers have the high bits set.
    const struct {
        std::optional<qint64> stored;
        qint64 reads;
    } reads[] = {{std::nullopt, 0}, {31, 31}, {5, 5}, {32, 0}, {-1, 0}, {std::numeric_limits<qint64>::min(), 0}};
    for (const auto& c : reads) {
        b->setCaptureFeatureFlagsRaw(c.stored);
        // 999 is only a label in the failure message for the absent case.
        EXPECT_EQ(b->captureFeatures().rawValue, c.reads) << c.stored.value_or(999);
        EXPECT_EQ(b->captureFeatureFlagsRaw(), c.stored);
    }
    b->setCaptureFeatures(SharedCaptureFeatures());
    // An empty set is stored as 0, which stays distinct from the absent value of a bookmark that
    // never had features written.
    EXPECT_EQ(b->captureFeatureFlagsRaw(), std::optional<qint64>(0));
    SharedCaptureFeatures outside;
    // 64 lies outside the five known bits. The setter does not mask it to 0 but clears the field,
    // replacing the 0 stored just before.
    outside.rawValue = 64;
    b->setCaptureFeatures(outside);
    EXPECT_FALSE(b->captureFeatureFlagsRaw());
}

TEST(BookmarkTest, ProcessingFailureJson)
{
    auto b = std::make_shared<Bookmark>();
    // The id is parsed from lower-case text but written in upper case, and .125 is an exact binary
    // fraction, so the JSON can be compared as a whole text.
    const BookmarkProcessingFailure failure{*Uuid::parse(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")),
                                            BookmarkProcessingFailure::Kind::rateLimited,
                                            BookmarkProcessingFailure::Phase::fetch, Date(731290020.125), true};
    b->setProcessingFailure(failure);
    EXPECT_EQ(
        b->processingFailureRaw(),
        QStringLiteral(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"rateLimited","phase":"fetch","occurredAt":731290020.125,"isUpdate":true})"));
    EXPECT_EQ(b->processingFailure(), failure);

    // Each text breaks one thing: isUpdate is missing, the kind is unknown, the phase has the
    // wrong case, the id is cut short, the text is not JSON, and the top level is an array instead
    // of an object.
    const QString unreadable[] = {
        QStringLiteral(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"rateLimited","phase":"fetch","occurredAt":1})"),
        QStringLiteral(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"quotaExceeded","phase":"fetch","occurredAt":1,"isUpdate":false})"),
        QStringLiteral(
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","kind":"network","phase":"Fetch","occurredAt":1,"isUpdate":false})"),
        QStringLiteral(R"({"id":"E621E1F8","kind":"network","phase":"fetch","occurredAt":1,"isUpdate":false})"),
        QStringLiteral("not json"),
        QStringLiteral("[]"),
    };
    for (const QString& raw : unreadable) {
        b->setProcessingFailureRaw(raw);
        EXPECT_FALSE(b->processingFailure()) << raw.toStdString();
        // An unreadable text is kept as it was, so reading it loses no data.
        EXPECT_EQ(b->processingFailureRaw(), raw);
    }
    // Still readable: the order of keys is free, the additional key is ignored, and a lower-case
    // id is accepted.
    b->setProcessingFailureRaw(QStringLiteral(
        R"({"isUpdate":false,"extra":1,"occurredAt":5,"phase":"summarize","kind":"unknown","id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"})"));
    ASSERT_TRUE(b->processingFailure());
    EXPECT_EQ(b->processingFailure()->phase, BookmarkProcessingFailure::Phase::summarize);

    b->setProcessingFailure(std::nullopt);
    EXPECT_FALSE(b->processingFailureRaw());
}

// The fingerprint given here belongs to the result itself, separate from the one kept on the
// bookmark. The half second in the date checks that fractions survive the JSON.
CompanionResult sampleResult(const QString& fingerprint)
{
    CompanionResult result
        = CompanionResult::make(QUuid::createUuid(), fingerprint, QStringLiteral("Summary"), QStringLiteral("m1"),
                                QStringLiteral("p1"), Date(700000000.5), std::nullopt, std::nullopt, std::nullopt);
    result.macID = QUuid::createUuid();
    return result;
}

TEST(BookmarkTest, SavedCompanionResultReadsOnlyWhileFingerprintAndAddressMatch)
{
    auto b = Bookmark::make({.urlString = QStringLiteral("https://Example.com/story?id=1")});
    b->setCompanionInputFingerprint(QStringLiteral("F"));
    const CompanionResult result = sampleResult(QStringLiteral("F"));
    // Besides the result, this notes the bookmark's current fingerprint and its normalized
    // address. Both are compared again on each read, so the fingerprint has to be set before this
    // call.
    b->setSavedCompanionResult(result);
    EXPECT_EQ(b->savedCompanionFingerprint(), QStringLiteral("F"));
    EXPECT_EQ(b->savedCompanionURLIdentity(), QStringLiteral("https://example.com/story?id=1"));
    EXPECT_EQ(b->savedCompanionResult(), result);
    // The default coder forms: upper-case UUID text, seconds since 2001.
    EXPECT_TRUE(b->savedCompanionResultRaw()->contains(QStringLiteral("\"requestID\":\"") + Uuid::text(result.requestID)
                                                       + u'"'));
    EXPECT_TRUE(b->savedCompanionResultRaw()->contains(QStringLiteral("\"completedAt\":700000000.5")));

    b->setCompanionInputFingerprint(QStringLiteral("G"));
    // A mismatch only hides the result. Nothing is erased, so setting "F" again below brings it
    // back.
    EXPECT_FALSE(b->savedCompanionResult());
    b->setCompanionInputFingerprint(std::nullopt);
    EXPECT_FALSE(b->savedCompanionResult());
    b->setCompanionInputFingerprint(QStringLiteral("F"));
    EXPECT_EQ(b->savedCompanionResult(), result);

    // Counts as the same address: letter case of scheme and host, the trailing slash, the
    // utm_source parameter and the fragment are all disregarded, while id=1 is kept. A different
    // path, as in the next address, hides the result.
    b->setUrlString(QStringLiteral("HTTPS://EXAMPLE.com/story/?utm_source=x&id=1#top"));
    EXPECT_EQ(b->savedCompanionResult(), result);
    b->setUrlString(QStringLiteral("https://example.com/other?id=1"));
    EXPECT_FALSE(b->savedCompanionResult());
}

TEST(BookmarkTest, SavedCompanionResultWithoutFingerprintAndClearing)
{
    auto b = Bookmark::make({.urlString = QStringLiteral("https://example.com/a")});
    const CompanionResult result = sampleResult(QStringLiteral("F"));
    b->setSavedCompanionResult(result);
    // The noted fingerprint comes from the bookmark, which has none, and not from the "F" inside
    // the result. Absent equals absent, so the result is readable until the bookmark gains a
    // fingerprint.
    EXPECT_FALSE(b->savedCompanionFingerprint());
    EXPECT_EQ(b->savedCompanionResult(), result);
    b->setCompanionInputFingerprint(QStringLiteral("F"));
    EXPECT_FALSE(b->savedCompanionResult());

    FieldWrites writes(*b);
    // Clearing writes all three fields, but only the result becomes absent. The fingerprint and
    // address are set to the bookmark's present values, so the fingerprint goes from absent to
    // "F".
    b->setSavedCompanionResult(std::nullopt);
    EXPECT_EQ(writes.names,
              QStringList({"savedCompanionResultRaw", "savedCompanionFingerprint", "savedCompanionURLIdentity"}));
    EXPECT_FALSE(b->savedCompanionResultRaw());
    EXPECT_EQ(b->savedCompanionFingerprint(), QStringLiteral("F"));
    EXPECT_EQ(b->savedCompanionURLIdentity(), BookmarkURLIdentity::normalize(b->urlString()));
    EXPECT_FALSE(b->savedCompanionResult());

    // Fingerprint and address agree at this point, so only the decoding can fail: first valid JSON
    // of the wrong shape, then no JSON at all.
    b->setSavedCompanionResultRaw(QStringLiteral("{\"text\":1}"));
    EXPECT_FALSE(b->savedCompanionResult());
    b->setSavedCompanionResultRaw(QStringLiteral("garbage"));
    EXPECT_FALSE(b->savedCompanionResult());
}

TEST(BookmarkTest, BuiltInCategory)
{
    auto b = std::make_shared<Bookmark>();
    b->setCategory(QStringLiteral("travel"));
    // Without an id the label decides, and "travel" is not among the labels it knows, even though
    // a category has that name.
    EXPECT_EQ(b->builtInCategory(), BookmarkCategory::other);
    b->setCategoryID(BuiltInCategory::id(BookmarkCategory::travel));
    b->setCategory(QStringLiteral("food"));
    // A built-in id wins over the label, which would give recipe.
    EXPECT_EQ(b->builtInCategory(), BookmarkCategory::travel);
    // A random id belongs to no built-in category, so the label "food" decides after all. With the
    // label gone too, the answer is other.
    b->setCategoryID(QUuid::createUuid());
    EXPECT_EQ(b->builtInCategory(), BookmarkCategory::recipe);
    b->setCategory(std::nullopt);
    EXPECT_EQ(b->builtInCategory(), BookmarkCategory::other);
}

}  // namespace
}  // namespace pellora
