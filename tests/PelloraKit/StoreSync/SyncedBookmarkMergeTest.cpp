/*
 * Pins down how a group of duplicate bookmark records is folded into one. The record created first
 * survives and keeps its id and address, while the record with the best processing status donates
 * the content, so the two roles can fall to different records. Category, read state, dates and
 * tags each follow a combining rule of their own. duplicateGroups() finds the groups by link
 * identity and merge() turns one group into a result, or into nothing when there is no pair. The
 * tests are pure value checks: they build records with record(), call one of the two functions and
 * compare fields.
 */
#include "PelloraKit/StoreSync/SyncedBookmarkMerge.h"

#include "platform/foundation/Uuid.h"

#include "StoreSyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace test;

using Record = SyncedBookmarkRecord;
using Source = CategoryAssignmentSource;

// Fills in what a test leaves open, so each test names just the fields it is about. The id and
// createdAt arguments overwrite whatever values holds for them.
Record record(QUuid id, double createdAt, Record values = {})
{
    values.id = id;
    values.urlString = values.urlString.isEmpty() ? QStringLiteral("https://example.com/a") : values.urlString;
    values.createdAt = Date(createdAt);
    // Date() stands for "not given", so a record without its own updatedAt counts as last changed
    // when it was created. A record made with createdAt 3 then also takes part with updatedAt 3.
    if (values.updatedAt == Date())
        values.updatedAt = Date(createdAt);
    return values;
}

// Splits the two roles: A (created at 100) survives with its id and address, while B (created at
// 200, but ready) supplies title, texts, status and processing fields.
TEST(SyncedBookmarkMergeTest, OldPendingCopySurvivesWithTheReadyCopysContent)
{
    const Record a = record(idA, 100,
                            {.title = "  ",
                             .isRead = true,
                             .readAt = Date(150),
                             .processingStatus = ProcessingStatus::pending,
                             .updatedAt = Date(160),
                             .tagNames = {"Swift "}});
    const Record b = record(idB, 200,
                            {.title = "T",
                             .sourceText = "body",
                             .tldr = "S",
                             .faviconURL = "",
                             .isRead = false,
                             .processingStatus = ProcessingStatus::ready,
                             .extractionPolicyVersion = 4,
                             .processingProfileRaw = "conciseBulletin",
                             .arrivedAt = Date(210),
                             .updatedAt = Date(250),
                             .tagNames = {"swift", ""},
                             .companionInputFingerprint = "fp-b"});
    // The survivor gets a real icon address while the donor's is present but empty. If an empty
    // address counted as absent, the merge would fall back to this one.
    Record survivorIcon = a;
    survivorIcon.faviconURL = "https://example.com/icon.png";

    // B is passed first although A is older, so the survivor must come from createdAt and not from
    // the position in the list.
    const auto result = SyncedBookmarkMerge::merge({b, survivorIcon});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idA);
    EXPECT_EQ(result->discardedIDs, QList<QUuid>{idB});
    const Record& m = result->merged;
    EXPECT_EQ(m.id, idA);
    EXPECT_EQ(m.urlString, a.urlString);
    EXPECT_EQ(m.title, "T");
    EXPECT_EQ(m.sourceText, "body");
    EXPECT_EQ(m.tldr, "S");
    EXPECT_EQ(m.processingStatus, ProcessingStatus::ready);
    EXPECT_EQ(m.extractionPolicyVersion, 4);
    EXPECT_EQ(m.processingProfileRaw, "conciseBulletin");
    EXPECT_EQ(m.companionInputFingerprint, "fp-b");
    EXPECT_EQ(m.faviconURL, "");  // the donor's empty address is kept
    // B is unread, which makes the merged record unread, yet A's reading date of 150 is not lost.
    // The two fields can therefore disagree after a merge.
    EXPECT_FALSE(m.isRead);
    EXPECT_EQ(m.readAt, Date(150));
    EXPECT_EQ(m.arrivedAt, Date(210));
    EXPECT_EQ(m.createdAt, Date(100));
    EXPECT_EQ(m.updatedAt, Date(250));
    // "Swift " and "swift" normalise to the same name and B's empty tag is dropped, which leaves
    // one entry out of three.
    EXPECT_EQ(m.tagNames, QStringList{"swift"});
}

// A merge needs a survivor and at least one record to discard. With none or one the optional stays
// empty, so callers must test it before reading the result.
TEST(SyncedBookmarkMergeTest, FewerThanTwoRecordsMergeToNothing)
{
    EXPECT_FALSE(SyncedBookmarkMerge::merge({}));
    EXPECT_FALSE(SyncedBookmarkMerge::merge({record(idA, 1)}));
    EXPECT_TRUE(SyncedBookmarkMerge::duplicateGroups({}).isEmpty());
}

// Both records are created at 5, so the id text decides. The winner is listed second, which rules
// out input order as the tie-break.
TEST(SyncedBookmarkMergeTest, EqualCreationTimesOrderByIdentifierText)
{
    const auto result = SyncedBookmarkMerge::merge({record(idP, 5), record(idQ, 5)});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idQ);
    EXPECT_EQ(result->discardedIDs, QList<QUuid>{idP});
}

// The addresses of a, b and d share one identity: case of scheme and host, a slash at the end of
// the path, utm_ parameters and the fragment do not count, whereas b=2 and the path do. Record c
// has another path and no partner, so it appears in no group.
TEST(SyncedBookmarkMergeTest, GroupsByLinkIdentityAndKeepsInputOrder)
{
    const Record a = record(idA, 1, {.urlString = "https://Example.COM/path/?utm_source=x&b=2#top"});
    const Record b = record(idB, 2, {.urlString = "HTTPS://example.com/path?b=2"});
    const Record c = record(idC, 3, {.urlString = "https://example.com/other"});
    const Record d = record(idP, 0, {.urlString = "https://example.com/path?b=2&utm_medium=y"});

    // The group comes back as a, b, d, in the order of the input, although d is the oldest with
    // creation time 0. Choosing by age is left to merge().
    const auto groups = SyncedBookmarkMerge::duplicateGroups({a, c, b, d});
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0].size(), 3);
    EXPECT_EQ(groups[0][0].id, idA);
    EXPECT_EQ(groups[0][1].id, idB);
    EXPECT_EQ(groups[0][2].id, idP);

    const auto result = SyncedBookmarkMerge::merge(groups[0]);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->survivingID, idP);
    // The survivor's address is kept as written, utm_medium included. Normalising serves the
    // comparison and does not rewrite the stored link.
    EXPECT_EQ(result->merged.urlString, d.urlString);
    EXPECT_EQ(result->discardedIDs, (QList<QUuid>{idA, idB}));
}

struct DonorCase {
    const char* name;
    QList<Record> group;
    QUuid donor;  // identified by its title
};

// Status ranks ready, insufficient, failed, pending from best to worst. Equal ranks go to the
// earliest record, and equal times to the smaller id text.
TEST(SyncedBookmarkMergeTest, ContentComesFromTheFirstRecordWithTheBestStatus)
{
    // Each title is the text of the record's own id, so the merged title tells which record
    // donated the content.
    const auto titled = [](QUuid id, double createdAt, ProcessingStatus status) {
        return record(id, createdAt, {.title = Uuid::text(id), .processingStatus = status});
    };
    // In the three ranking cases the better status sits on the later record, so the survivor and
    // the donor differ. The case of three ready records lists them newest first, so taking the
    // first of the input would give C and not A.
    const QList<DonorCase> cases{
        {"ready beats earlier insufficient",
         {titled(idA, 1, ProcessingStatus::insufficient), titled(idB, 2, ProcessingStatus::ready)},
         idB},
        {"insufficient beats failed",
         {titled(idA, 1, ProcessingStatus::failed), titled(idB, 2, ProcessingStatus::insufficient)},
         idB},
        {"failed beats pending",
         {titled(idA, 1, ProcessingStatus::pending), titled(idB, 2, ProcessingStatus::failed)},
         idB},
        {"equal ranks: the earliest",
         {titled(idC, 3, ProcessingStatus::ready), titled(idB, 2, ProcessingStatus::ready),
          titled(idA, 1, ProcessingStatus::ready)},
         idA},
        {"equal ranks and times: the smaller id text",
         {titled(idP, 1, ProcessingStatus::ready), titled(idQ, 1, ProcessingStatus::ready)},
         idQ},
    };
    for (const DonorCase& c : cases) {
        const auto result = SyncedBookmarkMerge::merge(c.group);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->merged.title, Uuid::text(c.donor)) << c.name;
    }
}

// The title is chosen in three steps: the donor's trimmed title, then the survivor's trimmed
// title, then the donor's title untouched. With "  " and "\n " both are blank, so the result is
// "\n " with its whitespace intact.
TEST(SyncedBookmarkMergeTest, TitleFallsBackToTheSurvivorsTrimmedTitleThenToTheDonorsAsIs)
{
    struct Case {
        QString survivorTitle, donorTitle, expected;
    };
    const QList<Case> cases{
        {"Old", "  New\n", "New"},
        {" Old ", " \t", "Old"},
        {"  ", "\n ", "\n "},
    };
    for (const Case& c : cases) {
        // A is created first and survives. B is the one set to ready and so acts as donor, which
        // keeps the two titles in their intended roles.
        const auto result = SyncedBookmarkMerge::merge(
            {record(idA, 1, {.title = c.survivorTitle}),
             record(idB, 2, {.title = c.donorTitle, .processingStatus = ProcessingStatus::ready})});
        ASSERT_TRUE(result);
        EXPECT_EQ(result->merged.title, c.expected)
            << c.survivorTitle.toStdString() << "/" << c.donorTitle.toStdString();
    }
}

// The fallback works per field. The donor has no icon address, so the survivor's "icon-a" stays,
// but its own "image-b" replaces "image-a". An address that is present but empty does not fall
// back, as the first test shows.
TEST(SyncedBookmarkMergeTest, AbsentDonorAddressesFallBackToTheSurvivors)
{
    const auto result = SyncedBookmarkMerge::merge(
        {record(idA, 1, {.faviconURL = "icon-a", .imageURL = "image-a"}),
         record(idB, 2, {.imageURL = "image-b", .processingStatus = ProcessingStatus::ready})});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->merged.faviconURL, "icon-a");
    EXPECT_EQ(result->merged.imageURL, "image-b");
}

// One group with the assignment expected after the merge. The five category fields must move
// together, since a name from one record with the date or origin of another would describe an
// assignment nobody made.
struct CategoryCase {
    const char* name;
    QList<Record> group;
    std::optional<QString> category;
    std::optional<Source> source;
    std::optional<Date> assignedAt;
    std::optional<QUuid> origin;
};

// A manual assignment beats an ai one whatever their dates. Between equals the later date wins,
// then the smaller origin text, then the record met first.
TEST(SyncedBookmarkMergeTest, CategoryComesFromTheStrongestAssignment)
{
    const QUuid catX = uuid("10000000-0000-4000-8000-00000000000A");
    // An assignment without an origin is credited to the record that holds it, which is why most
    // cases expect idA or idB as origin. The updatedAt argument matters where the assignment date
    // is missing: 30 then beats the other record's 10 and becomes the merged date.
    const auto assigned
        = [&](QUuid id, double createdAt, const char* category, std::optional<Source> source, std::optional<Date> at,
              std::optional<QUuid> origin = std::nullopt, double updatedAt = 0) {
              return record(id, createdAt,
                            {.category = QString::fromLatin1(category),
                             .categoryID = catX,
                             .categoryAssignmentSource = source,
                             .categoryAssignmentUpdatedAt = at,
                             .categoryAssignmentOriginBookmarkID = origin,
                             .updatedAt = Date(updatedAt)});
          };
    const QList<CategoryCase> cases{
        {"an older manual beats a newer ai",
         {assigned(idA, 1, "manual", Source::manual, Date(10)), assigned(idB, 2, "ai", Source::ai, Date(99))},
         "manual",
         Source::manual,
         Date(10),
         idA},
        {"a manual candidate replaces an ai winner",
         {assigned(idA, 1, "ai", Source::ai, Date(99)), assigned(idB, 2, "manual", Source::manual, Date(10))},
         "manual",
         Source::manual,
         Date(10),
         idB},
        {"between two ai assignments the later wins",
         {assigned(idA, 1, "early", Source::ai, Date(10)), assigned(idB, 2, "late", Source::ai, Date(20))},
         "late",
         Source::ai,
         Date(20),
         idB},
        {"a missing date competes with updatedAt and is passed on",
         {assigned(idA, 1, "dated", Source::ai, Date(10)),
          assigned(idB, 2, "undated", Source::ai, std::nullopt, std::nullopt, 30)},
         "undated",
         Source::ai,
         Date(30),
         idB},
        {"equal dates: the smaller origin text",
         {assigned(idA, 1, "origin P", Source::ai, Date(10), idP),
          assigned(idB, 2, "origin Q", Source::ai, Date(10), idQ)},
         "origin Q",
         Source::ai,
         Date(10),
         idQ},
        {"a full tie keeps the first",
         {assigned(idA, 1, "first", Source::ai, Date(10), idC), assigned(idB, 2, "second", Source::ai, Date(10), idC)},
         "first",
         Source::ai,
         Date(10),
         idC},
        {"records without a source do not take part",
         {assigned(idA, 1, "none", std::nullopt, Date(90)), assigned(idB, 2, "ai", Source::ai, Date(10))},
         "ai",
         Source::ai,
         Date(10),
         idB},
    };
    for (const CategoryCase& c : cases) {
        const auto result = SyncedBookmarkMerge::merge(c.group);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->merged.category, c.category) << c.name;
        // All candidates share one category id, so this checks that the id is carried along, not
        // which record it came from.
        EXPECT_EQ(result->merged.categoryID, catX) << c.name;
        EXPECT_EQ(result->merged.categoryAssignmentSource, c.source) << c.name;
        EXPECT_EQ(result->merged.categoryAssignmentUpdatedAt, c.assignedAt) << c.name;
        EXPECT_EQ(result->merged.categoryAssignmentOriginBookmarkID, c.origin) << c.name;
    }
}

// With no source on either record there is no assignment to pass on. The donor's name is kept as
// plain text, but the id is dropped even though both records hold the same one.
TEST(SyncedBookmarkMergeTest, WithoutAnyAssignmentTheDonorsCategoryNameStaysAlone)
{
    const auto result = SyncedBookmarkMerge::merge(
        {record(idA, 1, {.category = "old", .categoryID = idC}),
         record(idB, 2, {.category = "donor", .categoryID = idC, .processingStatus = ProcessingStatus::ready})});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->merged.category, "donor");
    EXPECT_EQ(result->merged.categoryID, std::nullopt);
    EXPECT_EQ(result->merged.categoryAssignmentSource, std::nullopt);
    EXPECT_EQ(result->merged.categoryAssignmentUpdatedAt, std::nullopt);
    EXPECT_EQ(result->merged.categoryAssignmentOriginBookmarkID, std::nullopt);
}

// All three records are read, so the result is read. readAt takes the later of 5 and 9, arrivedAt
// the single value present, and updatedAt the latest of 1, 2 and 3, which record() filled in from
// the creation times.
TEST(SyncedBookmarkMergeTest, ReadStateAndDatesCombineOverTheGroup)
{
    const auto result = SyncedBookmarkMerge::merge({record(idA, 1, {.isRead = true, .readAt = Date(5)}),
                                                    record(idB, 2, {.isRead = true, .readAt = Date(9)}),
                                                    record(idC, 3, {.isRead = true, .arrivedAt = Date(4)})});
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->merged.isRead);
    EXPECT_EQ(result->merged.readAt, Date(9));
    EXPECT_EQ(result->merged.arrivedAt, Date(4));
    EXPECT_EQ(result->merged.updatedAt, Date(3));
}

// Records are visited by age, not by input position: A, listed second but created first,
// contributes "swift". B then adds "cpp", folded from full-width letters, and "rust", while its
// own "swift" is already there.
TEST(SyncedBookmarkMergeTest, TagNamesAreNormalisedOnceInTheOrderFirstMet)
{
    const auto result = SyncedBookmarkMerge::merge({record(idB, 2, {.tagNames = {"ｃｐｐ", "Rust", "swift"}}),
                                                    record(idA, 1, {.tagNames = {" Swift\n", "", "  "}})});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->merged.tagNames, (QStringList{"swift", "cpp", "rust"}));
}

TEST(SyncedBookmarkRecordTest, EqualityComparesTextsCanonically)
{
    // The same word is written with one code point (U+00E9) and with a plain e followed by the
    // combining accent U+0301. Comparing code units would call the two titles different.
    Record composed = record(idA, 1, {.title = QString::fromUtf8("caf\u00e9")});
    Record decomposed = composed;
    decomposed.title = QString::fromUtf8("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    // A real difference in another field must still break equality, so the canonical comparison is
    // not simply ignoring content.
    decomposed.tagNames = {"x"};
    EXPECT_NE(composed, decomposed);
}

}  // namespace
}  // namespace pellora
