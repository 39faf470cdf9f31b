/*
 * Runs the consolidator against a real store and checks what is left in it. consolidate() first
 * normalises and merges the tags and saves them, then groups the bookmarks by link and offers each
 * group to a hook, which may accept it, refuse it or throw. An accepted group is written into the
 * survivor, notes move over to it and the copies are deleted. The fixture records every hook call
 * and counts saves, and stored() reads the outcome back through a second context. Tests save their
 * seeds before calling the consolidator.
 */
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"

#include "PelloraKit/LibraryStore/CategoryReconciliationService.h"
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"
#include "PelloraKit/StoreSync/SyncedBookmarkMerge.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"
#include "tests/support/AsyncTestSupport.h"

#include "StoreSyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using namespace test;

using BookmarkList = QList<std::shared_ptr<Bookmark>>;
using TagList = QList<std::shared_ptr<Tag>>;

const QUuid idX = uuid("E0000000-0000-4000-8000-00000000000E");  // merged away long ago
// The plain form of the address. Variants of it with tracking parameters or a fragment must land
// in the same group.
const QString link = QStringLiteral("https://example.com/article");

// A type of its own, so EXPECT_THROW shows that the hook's exception arrives as thrown and not
// wrapped in or replaced by another.
struct HookFailure : std::runtime_error {
    HookFailure() : std::runtime_error("hook failed") {}
};

// Member order matters here: repository takes references into library, and consolidator takes
// references to both, so each must be declared after what it uses.
class SyncedDuplicateConsolidatorTest : public ::testing::Test {
protected:
    test::LibraryFixture library;
    SqliteBookmarkRepository repository{library.context, library.clock};
    // Filled in step with hookGroups: entry i of both lists belongs to the same hook call, in call
    // order.
    QList<SyncedBookmarkMergeResult> hookResults;
    QList<QList<SyncedBookmarkRecord>> hookGroups;
    // Looked up at each hook call and not copied into the consolidator, so a test can replace it
    // after the fixture is built. By default each group is accepted.
    std::function<bool(const SyncedBookmarkMergeResult&)> answer = [](const auto&) { return true; };
    SyncedDuplicateConsolidator consolidator{
        repository, library.context,
        [this](const SyncedBookmarkMergeResult& result, const QList<SyncedBookmarkRecord>& records) {
            hookResults.append(result);
            hookGroups.append(records);
            return answer(result);
        }};
    // Counts the saves of library.context. Tests that check it set it back to 0 after saving their
    // seeds, otherwise those saves would be counted too.
    int saves = 0;

    void SetUp() override
    {
        QObject::connect(&library.context, &ModelContext::didSave, [this] { ++saves; });
    }

    // Inserts a tag without saving. Keeping a name such as "Swift " with its trailing space lets
    // it exist next to "swift", which is what the tag step has to clean up.
    std::shared_ptr<Tag> tag(const QString& storedName, const QStringList& aliases = {})
    {
        auto made = Tag::make(Uuid::random(), storedName, aliases);
        made->setName(storedName);  // as an older version may have stored it
        library.context.insert(made);
        return made;
    }

    // A: first, pending, blank title, read. B: later, ready, titled, unread, empty icon address.
    std::pair<std::shared_ptr<Bookmark>, std::shared_ptr<Bookmark>> seedPair()
    {
        auto a = library.bookmark({.id = idA,
                                   .urlString = link,
                                   .title = "  ",
                                   .isRead = true,
                                   .readAt = Date(1500),
                                   .createdAt = Date(1000),
                                   .updatedAt = Date(1600),
                                   .tags = TagList{tag("Swift ")}});
        // The slash, the utm_source parameter and the fragment do not count for link identity, so
        // B falls into A's group although the address text differs.
        auto b = library.bookmark({.id = idB,
                                   .urlString = link + "/?utm_source=feed#comments",
                                   .title = "T",
                                   .tldr = "S",
                                   .faviconURL = "",
                                   .processingStatus = ProcessingStatus::ready,
                                   .createdAt = Date(2000),
                                   .updatedAt = Date(2500),
                                   .tags = TagList{tag("swift")}});
        // Set to true so that a test can see the merge switch it off; a refused group must still
        // show true.
        a->setCompanionAutomaticEligible(true);
        // B has already absorbed idX. The survivor has to inherit this entry, or notes that still
        // name idX could no longer be traced to a bookmark.
        b->setNoteMergedBookmarkIDs(QStringList{Uuid::text(idX)});
        return {a, b};
    }

    // The note copies its owner's address. A note on B therefore starts with B's long link, which
    // the merge has to replace with the survivor's.
    std::shared_ptr<BookmarkNote> note(const std::shared_ptr<Bookmark>& owner, const QString& quote)
    {
        auto made = BookmarkNote::make(Uuid::random(), owner, quote, std::nullopt, owner->urlString(), Date(1700));
        library.context.insert(made);
        return made;
    }

    // A note whose bookmark relation is gone and whose id names a bookmark merged away earlier.
    std::shared_ptr<BookmarkNote> orphanNote(const QUuid& ownerID, const QString& quote)
    {
        // A note is made from an owner, so a temporary bookmark serves as one. The note is
        // detached before that bookmark is deleted, so the two are no longer related at that
        // point.
        auto holder = library.bookmark({.urlString = "https://example.com/gone"});
        auto made = note(holder, quote);
        made->setBookmark(nullptr);
        made->setBookmarkID(ownerID);
        made->setBookmarkURLString("https://example.com/gone");
        library.context.deleteRecord(holder);
        return made;
    }

    // What a fresh context reads from the store.
    BookmarkList stored()
    {
        // Reading through a new context shows what was really saved; library.context would also
        // show changes that are still pending.
        fresh = std::make_unique<ModelContext>(library.controller.container());
        return fresh->fetch<Bookmark>();
    }
    // Kept after stored() returns, so a test can fetch notes or tags from the same context.
    // Another call to stored() replaces it.
    std::unique_ptr<ModelContext> fresh;

    // Returns null when no bookmark has the id, which tests use to check a deletion. If two
    // bookmarks share the id, the first in the list is returned.
    static std::shared_ptr<Bookmark> withID(const BookmarkList& bookmarks, const QUuid& id)
    {
        for (const auto& b : bookmarks)
            if (b->id() == id)
                return b;
        return nullptr;
    }
    // A missing tag relation reads as no tags. Names come in the order of the relation, unsorted.
    static QStringList tagNames(const Bookmark& bookmark)
    {
        QStringList names;
        for (const auto& t : bookmark.tags().value_or(TagList()))
            names.append(t->name());
        return names;
    }
};

TEST_F(SyncedDuplicateConsolidatorTest, MergesAPairIntoTheOlderBookmarkAndMovesItsNotes)
{
    auto [a, b] = seedPair();
    auto ownNote = note(a, "kept where it is");
    auto movedNote = note(b, "from the duplicate");
    // This note names idX, not A or B. It can reach the survivor just through B's list of earlier
    // merges.
    auto olderNote = orphanNote(idX, "from an earlier merge");
    library.context.save();
    // Started after the save, so that it records what consolidate() writes and not the seeding.
    test::FieldWrites ownNoteWrites(*ownNote);
    // The clock is far past all seeded dates. The survivor must still end with updatedAt 2500, the
    // later of 1600 and 2500, so a merge does not stamp the current time.
    library.clock.setNow(Date(9000));

    const auto result = consolidator.consolidate();
    // The one deleted tag comes from the seeds too: "Swift " and "swift" become one in the step
    // before the bookmarks.
    EXPECT_EQ(result, (SyncedDuplicateConsolidateResult{.deletedBookmarkCount = 1, .deletedTagCount = 1}));
    EXPECT_FALSE(library.context.hasChanges());

    ASSERT_EQ(hookResults.size(), 1);
    EXPECT_EQ(hookResults[0].survivingID, idA);
    EXPECT_EQ(hookResults[0].discardedIDs, QList<QUuid>{idB});
    ASSERT_EQ(hookGroups[0].size(), 2);
    EXPECT_EQ(hookGroups[0][0].id, idB);  // fetch order: newest arrival first
    EXPECT_EQ(hookGroups[0][1].id, idA);

    const BookmarkList bookmarks = stored();
    ASSERT_EQ(bookmarks.size(), 1);
    const auto& survivor = bookmarks[0];
    EXPECT_EQ(survivor->id(), idA);
    EXPECT_EQ(survivor->urlString(), link);
    EXPECT_EQ(survivor->title(), "T");
    EXPECT_EQ(survivor->tldr(), "S");
    EXPECT_EQ(survivor->processingStatus(), ProcessingStatus::ready);
    EXPECT_EQ(survivor->faviconURL(), "");
    EXPECT_FALSE(survivor->isRead());
    EXPECT_EQ(survivor->readAt(), Date(1500));
    EXPECT_EQ(survivor->createdAt(), Date(1000));
    EXPECT_EQ(survivor->updatedAt(), Date(2500));
    EXPECT_EQ(survivor->companionAutomaticEligible(), false);
    EXPECT_EQ(tagNames(*survivor), QStringList{"swift"});
    // The list holds the copy merged now and the one B had absorbed before, sorted as text. The
    // expected list is sorted here so that the check does not depend on which id text is smaller.
    QStringList expectedMerged{Uuid::text(idB), Uuid::text(idX)};
    std::sort(expectedMerged.begin(), expectedMerged.end());
    EXPECT_EQ(survivor->noteMergedBookmarkIDs(), expectedMerged);

    const auto notes = fresh->fetch<BookmarkNote>();
    ASSERT_EQ(notes.size(), 3);
    for (const auto& n : notes) {
        EXPECT_EQ(n->bookmarkID(), idA) << n->quoteText().toStdString();
        EXPECT_EQ(n->bookmarkURLString(), link) << n->quoteText().toStdString();
        ASSERT_TRUE(n->bookmark()) << n->quoteText().toStdString();
        EXPECT_EQ(n->bookmark()->id(), idA);
    }
    // The note already pointed at A with the right address, so nothing may be written to it. A
    // needless write would mark an unchanged record as changed.
    EXPECT_TRUE(ownNoteWrites.names.isEmpty());
    EXPECT_EQ(fresh->fetch<Tag>().size(), 1);
}

// A refusal concerns a single group. A and B keep their titles, dates and flags, while C and D,
// whose links differ in host case alone, still merge into C.
TEST_F(SyncedDuplicateConsolidatorTest, ARefusedGroupStaysAsItIsWhileAnotherGroupMerges)
{
    seedPair();
    auto c = library.bookmark({.id = idC, .urlString = "https://example.org/c", .title = "C", .createdAt = Date(1)});
    auto d = library.bookmark({.id = idD, .urlString = "https://EXAMPLE.org/c", .title = "D", .createdAt = Date(2)});
    library.context.save();
    // Refuses by survivor id and not by call number, so the test holds whichever group is offered
    // first.
    answer = [](const SyncedBookmarkMergeResult& result) { return result.survivingID != idA; };

    const auto result = consolidator.consolidate();
    // Four bookmarks are seeded and one, D, is deleted, which leaves three.
    EXPECT_EQ(result.deletedBookmarkCount, 1);
    EXPECT_EQ(hookResults.size(), 2);
    const BookmarkList bookmarks = stored();
    ASSERT_EQ(bookmarks.size(), 3);
    EXPECT_FALSE(withID(bookmarks, idD));
    const auto a = withID(bookmarks, idA), b = withID(bookmarks, idB);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->title(), "  ");
    EXPECT_EQ(a->updatedAt(), Date(1600));
    EXPECT_EQ(a->companionAutomaticEligible(), true);
    EXPECT_EQ(b->title(), "T");
    EXPECT_EQ(a->noteMergedBookmarkIDs(), std::nullopt);
}

TEST_F(SyncedDuplicateConsolidatorTest, GroupsAmongBookmarksWithoutDuplicatesAreThoseOfTheWholeListing)
{
    // Two groups whose members lie apart in the listing, between bookmarks with a link of their
    // own (one of them differs from a group's link only where identity does not ignore it).
    const TagList shared{tag("shared")};
    // "/one" pairs with "/one/", and "/two" with its utm_source and "#top" forms, which gives
    // groups of two and three. "/ONE" stays alone because the case of a path counts.
    const struct {
        const char* url;
        double createdAt;
        bool tagged;
    } seeds[] = {
        {"https://example.org/one", 1, true},
        {"https://example.org/single", 2, true},
        {"https://example.org/two?utm_source=x", 3, false},
        {"https://example.org/one/", 4, false},
        {"https://example.org/ONE", 5, true},
        {"https://example.org/two", 6, true},
        {"https://example.org/two#top", 7, false},
        {"https://example.org/other", 8, false},
    };
    for (const auto& seed : seeds)
        library.bookmark({.urlString = QString::fromLatin1(seed.url),
                          .createdAt = Date(seed.createdAt),
                          .tags = seed.tagged ? shared : TagList()});
    library.context.save();
    // Refusing everything leaves the store as seeded while hookGroups still collects each group
    // that was offered.
    answer = [](const auto&) { return false; };
    QList<SyncedBookmarkRecord> everyRecord;
    // The expected groups come from the full listing in repository order, so the comparison covers
    // the order of groups, the order of members and the content of each record.
    for (const auto& bookmark : repository.fetchBookmarks())
        everyRecord.append(SyncedBookmarkRecord::from(*bookmark));
    const auto expected = SyncedBookmarkMerge::duplicateGroups(everyRecord);
    // Guards the comparison below: without groups, two empty lists would match and prove nothing.
    ASSERT_GE(expected.size(), 2);

    EXPECT_EQ(consolidator.consolidate().deletedBookmarkCount, 0);
    EXPECT_EQ(hookGroups, expected);
}

TEST_F(SyncedDuplicateConsolidatorTest, AThrowingHookPassesItsErrorOnAndEarlierGroupsStaySaved)
{
    seedPair();
    library.bookmark({.id = idC, .urlString = "https://example.org/c", .createdAt = Date(1)});
    library.bookmark({.id = idD, .urlString = "https://example.org/c/", .createdAt = Date(2)});
    library.context.save();
    int calls = 0;
    // The first group is accepted and the second call throws, so the failure falls between two
    // groups.
    answer = [&](const SyncedBookmarkMergeResult&) -> bool {
        if (++calls == 2)
            throw HookFailure();
        return true;
    };

    EXPECT_THROW(consolidator.consolidate(), HookFailure);
    // Four bookmarks minus the one deleted with the first group. That group was saved before the
    // hook was asked about the second, so the exception does not undo it.
    EXPECT_EQ(stored().size(), 3);
    // Which group comes first is taken from the recorded call, so the test does not rely on an
    // order of groups.
    const QUuid mergedFirst = hookResults[0].survivingID;
    const auto survivor = withID(stored(), mergedFirst);
    ASSERT_TRUE(survivor);
    EXPECT_EQ(survivor->companionAutomaticEligible(), false);
}

// "swift" is on three bookmarks and "Swift " on one, so "swift" survives. Bookmark one carries
// both and must end with a single tag, not the same tag twice.
TEST_F(SyncedDuplicateConsolidatorTest, DuplicateTagsMergeIntoTheMostUsedOne)
{
    auto loose = tag("Swift ");
    auto common = tag("swift", {"swiftlang"});
    auto one = library.bookmark({.urlString = "https://example.com/1", .tags = TagList{loose, common}});
    auto two = library.bookmark({.urlString = "https://example.com/2", .tags = TagList{common}});
    auto three = library.bookmark({.urlString = "https://example.com/3", .tags = TagList{common}});
    library.context.save();
    saves = 0;

    EXPECT_EQ(consolidator.consolidateTags(), 1);
    // Moving the bookmarks, rewriting the tag and deleting the other one go into a single save.
    EXPECT_EQ(saves, 1);
    const auto tags = library.context.fetch<Tag>();
    ASSERT_EQ(tags.size(), 1);
    // Compares the pointers: the existing tag object is kept, not replaced by a new one with the
    // same name.
    EXPECT_EQ(tags[0], common);
    EXPECT_EQ(common->name(), "swift");
    // "Swift " normalises to the survivor's own name, so it adds no alias.
    EXPECT_EQ(common->aliases(), QStringList{"swiftlang"});
    for (const auto& bookmark : {one, two, three})
        EXPECT_EQ(tagNames(*bookmark), QStringList{"swift"});
}

// There is nothing to merge, hence the count of 0, but the rewrite alone must still be saved.
// "RUST" equals the name once normalised and is dropped, and "Ferris " becomes "ferris".
TEST_F(SyncedDuplicateConsolidatorTest, AStoredNameThatIsNotNormalisedIsRewrittenAndSaved)
{
    auto lonely = tag(" Rust", {"RUST", "Ferris "});
    library.context.save();
    saves = 0;
    EXPECT_EQ(consolidator.consolidateTags(), 0);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(lonely->name(), "rust");
    EXPECT_EQ(lonely->aliases(), QStringList{"ferris"});
}

// When nothing changes, nothing may be saved. This holds for an empty store and for one whose tags
// are already normalised and whose links all differ.
TEST_F(SyncedDuplicateConsolidatorTest, AnEmptyOrCleanStoreIsLeftUnsaved)
{
    EXPECT_EQ(consolidator.consolidate(), SyncedDuplicateConsolidateResult{});
    EXPECT_EQ(saves, 0);

    auto swift = Tag::make(Uuid::random(), "swift", {"swiftlang"});
    library.context.insert(swift);
    library.bookmark({.urlString = "https://example.com/1", .tags = TagList{swift}});
    library.bookmark({.urlString = "https://example.com/2"});
    library.context.save();
    saves = 0;

    EXPECT_EQ(consolidator.consolidate(), SyncedDuplicateConsolidateResult{});
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(library.context.hasChanges());
    EXPECT_TRUE(hookResults.isEmpty());
    // The category pass that follows refuses a dirty context; this one is clean.
    CategoryReconciliationService reconciler(library.context, library.clock, nullptr);
    EXPECT_NO_THROW(reconciler.reconcile());
}

// Survivor and copy carry the same id, so an id cannot say which of them to delete. The group is
// left alone, as deleting by id could remove both.
TEST_F(SyncedDuplicateConsolidatorTest, TwoBookmarksSharingOneIdAndLinkBothStay)
{
    library.bookmark({.id = idA, .urlString = link, .createdAt = Date(1)});
    library.bookmark({.id = idA, .urlString = link, .createdAt = Date(2)});
    library.context.save();
    EXPECT_EQ(consolidator.consolidate().deletedBookmarkCount, 0);
    EXPECT_EQ(stored().size(), 2);
}

// Here the shared id belongs to the copies and not to the survivor. A lookup that keeps one
// bookmark per id would delete one and leave the other behind, so the count must be 2.
TEST_F(SyncedDuplicateConsolidatorTest, TwoDuplicatesSharingOneIdAreBothDeleted)
{
    library.bookmark({.id = idA, .urlString = link, .createdAt = Date(1)});
    library.bookmark({.id = idB, .urlString = link, .createdAt = Date(2)});
    library.bookmark({.id = idB, .urlString = link, .createdAt = Date(3)});
    library.context.save();
    EXPECT_EQ(consolidator.consolidate().deletedBookmarkCount, 2);
    const auto bookmarks = stored();
    ASSERT_EQ(bookmarks.size(), 1);
    EXPECT_EQ(bookmarks[0]->id(), idA);
}

TEST_F(SyncedDuplicateConsolidatorTest, AFailingTagSaveEndsTheCallBeforeTheBookmarkStep)
{
    seedPair();
    library.context.save();
    bool armed = true;
    // Throws at the first save that reaches this point and then disarms itself, so later saves go
    // through. The check of the point comes first, so other points do not use up the single shot.
    library.controller.container()->setFaultInjector([&](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::saveBeforeCommit && std::exchange(armed, false))
            throw test::SampleError();
    });

    // The seeded "Swift " and "swift" give the tag step something to save. That save fails, and
    // the empty hookResults shows that no bookmark group was offered afterwards.
    EXPECT_THROW(consolidator.consolidate(), test::SampleError);
    EXPECT_TRUE(hookResults.isEmpty());
    // The unsaved tag merge is still pending in the context after the failure and is dropped here.
    // The store itself still has both bookmarks and both tags.
    library.context.rollback();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(fresh->fetch<Tag>().size(), 2);
}

// The hook is optional: without one, a group is merged without asking.
TEST_F(SyncedDuplicateConsolidatorTest, WithoutAHookEveryGroupMerges)
{
    seedPair();
    library.context.save();
    SyncedDuplicateConsolidator unhooked(repository, library.context);
    EXPECT_EQ(unhooked.consolidate().deletedBookmarkCount, 1);
    EXPECT_EQ(stored().size(), 1);
}

// Saved companion results: which member's result the survivor keeps.
class SavedResultTest : public SyncedDuplicateConsolidatorTest {
protected:
    // The tests tell results apart by their text, and completedAt decides which of several is the
    // latest.
    static CompanionResult result(const char* text, double completedAt)
    {
        return CompanionResult::make(Uuid::random(), "fp", QString::fromLatin1(text), "model", "prompt",
                                     Date(completedAt), std::nullopt, std::nullopt, std::nullopt);
    }
    // All members share one link and so form one group. The fingerprint set here is the one that
    // has to match the merged record's for a saved result to be kept.
    std::shared_ptr<Bookmark> member(const QUuid& id, double createdAt, const char* fingerprint,
                                     ProcessingStatus status)
    {
        auto b
            = library.bookmark({.id = id, .urlString = link, .processingStatus = status, .createdAt = Date(createdAt)});
        b->setCompanionInputFingerprint(QString::fromLatin1(fingerprint));
        return b;
    }
    // Sets the two fields on the object only; the test still has to save the context. Result and
    // preference belong together and are taken over or cleared as a pair.
    static void save(Bookmark& bookmark, const CompanionResult& value, std::optional<bool> prefersRegular)
    {
        bookmark.setSavedCompanionResult(value);
        bookmark.setSavedCompanionPrefersRegular(prefersRegular);
    }
};

// B is ready and donates its content, so the merged fingerprint is "fp-ready". B's result was made
// for that content and moves to A together with its preference.
TEST_F(SavedResultTest, TheSurvivorTakesTheDiscardedCopysResultWithTheSameFingerprint)
{
    auto a = member(idA, 1, "fp-old", ProcessingStatus::pending);
    auto b = member(idB, 2, "fp-ready", ProcessingStatus::ready);
    save(*b, result("from b", 50), true);
    library.context.save();

    consolidator.consolidate();
    EXPECT_EQ(a->companionInputFingerprint(), "fp-ready");
    ASSERT_TRUE(a->savedCompanionResult());
    EXPECT_EQ(a->savedCompanionResult()->text, "from b");
    EXPECT_EQ(a->savedCompanionPrefersRegular(), true);
}

// The merged content has the fingerprint "fp-ready", but A's result belongs to "fp-old" and B has
// none. Keeping A's would show a result for text the bookmark no longer has, so it is cleared
// along with the preference.
TEST_F(SavedResultTest, NoMatchingFingerprintClearsTheSurvivorsOwnResult)
{
    auto a = member(idA, 1, "fp-old", ProcessingStatus::pending);
    auto b = member(idB, 2, "fp-ready", ProcessingStatus::ready);
    save(*a, result("from a", 50), false);
    library.context.save();

    consolidator.consolidate();
    EXPECT_EQ(a->savedCompanionResultRaw(), std::nullopt);
    EXPECT_FALSE(a->savedCompanionResult());
    EXPECT_EQ(a->savedCompanionPrefersRegular(), std::nullopt);
}

// All fingerprints match, so completion time decides: 10, 30 and 20 pick B. With 30 for all three,
// C stays because it is fetched first. In neither case does the survivor A keep its own result.
TEST_F(SavedResultTest, TheLatestResultWinsAndEqualTimesKeepFetchOrder)
{
    struct Case {
        const char* name;
        double aCompleted, bCompleted, cCompleted;
        const char* expected;
    };
    // Fetch order is newest arrival first: C, B, A.
    const QList<Case> cases{
        {"latest wins", 10, 30, 20, "b"},
        {"a tie keeps the member fetched first", 30, 30, 30, "c"},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so each starts by dropping pending changes and deleting the
        // bookmarks left by the case before. Otherwise the old survivor would join the new group,
        // as the link is the same.
        library.context.rollback();
        for (const auto& existing : library.context.fetch<Bookmark>())
            library.context.deleteRecord(existing);
        library.context.save();
        auto a = member(idA, 1, "fp", ProcessingStatus::ready);
        auto b = member(idB, 2, "fp", ProcessingStatus::ready);
        auto cc = member(idC, 3, "fp", ProcessingStatus::ready);
        save(*a, result("a", c.aCompleted), std::nullopt);
        save(*b, result("b", c.bCompleted), std::nullopt);
        save(*cc, result("c", c.cCompleted), std::nullopt);
        library.context.save();

        EXPECT_EQ(consolidator.consolidate().deletedBookmarkCount, 2) << c.name;
        ASSERT_TRUE(a->savedCompanionResult()) << c.name;
        EXPECT_EQ(a->savedCompanionResult()->text, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pellora
