/*
 * Checks the export of a library to a LibraryBackup and the restore that merges one back in, both
 * against the fixture's container. Export tests insert rows, save them and compare the returned
 * records; restore tests hand in a backup and read the result through a new ModelContext, so that
 * they look at what was stored. The fixture's `saves`, `notifications` and `failSaves` tell or
 * control whether a restore saved and announced itself. Notifications arrive after the call, so a
 * test has to run spinTurns before it counts them.
 */
#include "PelloraKit/LibraryServices/BackupService.h"

#include "LibraryServiceFixture.h"
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/LibraryServices/BackupCodec.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/WriteFaultLoop.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Failure = BackupFailure::Case;

std::optional<Failure> failureOf(const std::function<void()>& operation)
{
    return test::failureOf<BackupFailure>(operation);
}

QString lower(const QUuid& id)
{
    return Uuid::text(id).toLower();
}

// Counts from the Unix epoch, unlike the Date constructor: the export tests expect Date(5) as
// 978307205000 ms, so Date(0) lies 978307200 seconds later than unix(0).
Date unix(double seconds)
{
    return Date::fromUnixTime(seconds);
}

class BackupServiceTest : public ::testing::Test, protected test::LibraryServiceFixture {
protected:
    // The base fixture is constructed before this member, so its library, save hook and center are
    // ready to be passed in.
    BackupService service{library.controller.container(), save(), library.clock, center};

    LibraryBackup exported(const CompanionSummarySnapshot& summaries = {})
    {
        // The service is given the container and not this context, so pending inserts are saved
        // first for the export to find them.
        library.context.save();
        return service.exportLibrary(summaries);
    }

    static LibraryBackup emptyBackup()
    {
        return {QStringLiteral("pellora-library"), 1, 0, {}, {}, {}, std::vector<BackupNote>{}};
    }

    // Every stored row, for "nothing changed" checks.
    QStringList storeState()
    {
        // Two states are equal when the fields listed here and the fetch order agree. A field that
        // is not listed, such as a bookmark's title, has to be checked by the test itself.
        QStringList lines;
        ModelContext context(library.controller.container());
        for (const auto& bookmark : context.fetch<Bookmark>()) {
            QStringList tags;
            for (const auto& tag : bookmark->tags().value_or(QList<std::shared_ptr<Tag>>()))
                tags.append(tag->name());
            lines.append("bookmark " + Uuid::text(bookmark->id()) + " " + bookmark->urlString() + " [" + tags.join(',')
                         + "]");
        }
        for (const auto& tag : context.fetch<Tag>())
            lines.append("tag " + Uuid::text(tag->id()) + " " + tag->name() + " ["
                         + tag->aliases().value_or(QStringList()).join(',') + "]");
        for (const auto& category : context.fetch<SavedCategory>())
            lines.append("category " + Uuid::text(category->id()) + " " + category->name());
        for (const auto& note : context.fetch<BookmarkNote>())
            lines.append("note " + Uuid::text(note->id()) + " " + Uuid::text(note->bookmarkID()));
        return lines;
    }
};

TEST_F(BackupServiceTest, ExportOfAnEmptyLibraryHasFourEmptyLists)
{
    // 1.0007 s is 1000.7 ms, which rounds to 1001; cutting off the fraction would give 1000.
    library.clock.setNow(unix(1.0007));
    const LibraryBackup backup = exported();
    EXPECT_EQ(backup,
              (LibraryBackup{QStringLiteral("pellora-library"), 1, 1001, {}, {}, {}, std::vector<BackupNote>{}}));
    EXPECT_EQ(BackupCodec::encode(backup),
              QByteArray(R"({"bookmarks":[],"categories":[],"createdAt":1001,)"
                         R"("format":"pellora-library","notes":[],"tags":[],"version":1})"));
}

TEST_F(BackupServiceTest, ExportKeepsTheLatestRecordPerIdSortedById)
{
    // The ids are inserted in a different order from the one expected back (0..., 5..., F...).
    // `shared` serves bookmarks and tags alike, as duplicates are resolved within one kind of
    // record.
    const QUuid shared = *Uuid::parse(QStringLiteral("50000000-0000-4000-8000-000000000000"));
    const QUuid first = *Uuid::parse(QStringLiteral("F0000000-0000-4000-8000-000000000000"));
    const QUuid last = *Uuid::parse(QStringLiteral("00000000-0000-4000-8000-000000000001"));
    library.bookmark({.id = first, .urlString = QStringLiteral("https://a.example/f")});
    // Among the three rows of one id the latest updatedAt wins, and of the two dated 20 the one
    // inserted first, "newer", is kept; "tie" would replace it if the comparison let equal times
    // through.
    library.bookmark({.id = shared, .title = QStringLiteral("older"), .updatedAt = Date(10)});
    library.bookmark({.id = shared, .title = QStringLiteral("newer"), .updatedAt = Date(20)});
    library.bookmark({.id = shared, .title = QStringLiteral("tie"), .updatedAt = Date(20)});
    library.bookmark({.id = last});
    // Tags are made without a time, so the first one fetched stands for the id.
    auto tagA = Tag::make(shared, QStringLiteral("first fetched"), {});
    auto tagB = Tag::make(shared, QStringLiteral("second fetched"), {});
    library.context.insert(tagA);
    library.context.insert(tagB);

    const LibraryBackup backup = exported();
    ASSERT_EQ(backup.bookmarks.size(), 3);
    EXPECT_EQ(backup.bookmarks[0].id, lower(last));
    EXPECT_EQ(backup.bookmarks[1].id, lower(shared));
    EXPECT_EQ(backup.bookmarks[1].title, QStringLiteral("newer"));
    EXPECT_EQ(backup.bookmarks[2].id, lower(first));
    ASSERT_EQ(backup.tags.size(), 1);
    EXPECT_EQ(backup.tags[0].name, QStringLiteral("first fetched"));
    EXPECT_TRUE(backup.tags[0].aliases.empty());
}

TEST_F(BackupServiceTest, ExportMapsFieldsTimesAndTheSelectedSummary)
{
    auto swift = Tag::make(Uuid::random(), QStringLiteral("swift"), {QStringLiteral("sw")});
    auto cpp = Tag::make(Uuid::random(), QStringLiteral("cpp"), {});
    library.context.insert(swift);
    library.context.insert(cpp);
    library.seedBuiltIns();
    const QUuid otherCategory = BuiltInCategory::id(BookmarkCategory::other);
    // "Own" is set so the test can tell that the companion's "Summary" takes its place; the second
    // bookmark, absent from the snapshot, keeps its "Mine". The tag listed twice must come out
    // once.
    auto summarised = library.bookmark({.id = test::bookmarkA,
                                        .urlString = QStringLiteral("https://a.example/1"),
                                        .tldr = QStringLiteral("Own"),
                                        .categoryID = otherCategory,
                                        .categoryAssignmentSource = CategoryAssignmentSource::ai,
                                        .readAt = unix(-1.0007),
                                        .createdAt = unix(1.0007),
                                        .updatedAt = Date(0.0006),
                                        .tags = QList{swift, cpp, swift}});
    summarised->setCompanionInputFingerprint(test::fingerprintA);
    auto own = library.bookmark({.urlString = QStringLiteral("https://a.example/2"), .tldr = QStringLiteral("Mine")});
    auto note = BookmarkNote::make(Uuid::random(), own, QStringLiteral("q"), std::nullopt,
                                   QStringLiteral("https://a.example/2"), Date(5), Date(6), QString());
    library.context.insert(note);
    const CompanionSummarySnapshot summaries(
        test::pageOf({}, {test::headFor(test::bookmarkA, test::requestA, test::requestA)},
                     {test::resultFor(test::requestA)}),
        {}, {}, {}, {}, QStringLiteral("abc"));

    const LibraryBackup backup = exported(summaries);
    // Call it only with an id that the backup holds, as the found iterator is dereferenced at
    // once.
    const auto byID = [&](const QUuid& id) {
        return *std::find_if(backup.bookmarks.begin(), backup.bookmarks.end(),
                             [&](const BackupBookmark& b) { return b.id == lower(id); });
    };
    const BackupBookmark exportedSummarised = byID(test::bookmarkA);
    EXPECT_EQ(exportedSummarised.tldr, QStringLiteral("Summary"));
    EXPECT_EQ(exportedSummarised.categoryID, lower(otherCategory));
    EXPECT_EQ(exportedSummarised.categoryAssignmentSource, QStringLiteral("ai"));
    // -1.0007 s is -1000.7 ms and rounds to -1001, where truncation would give -1000.
    EXPECT_EQ(exportedSummarised.readAt, -1001);
    EXPECT_EQ(exportedSummarised.createdAt, 1001);
    EXPECT_EQ(exportedSummarised.updatedAt, 978307200001);  // rounded, not truncated
    // The tag ids are random, so the expected list is sorted here to match the exported order.
    QStringList tagIDs{lower(swift->id()), lower(cpp->id())};
    tagIDs.sort();
    EXPECT_EQ(exportedSummarised.tagIDs, std::vector<QString>(tagIDs.begin(), tagIDs.end()));
    const BackupBookmark exportedOwn = byID(own->id());
    EXPECT_EQ(exportedOwn.tldr, QStringLiteral("Mine"));
    EXPECT_EQ(exportedOwn.categoryAssignmentSource, std::nullopt);

    const auto other = std::find_if(backup.categories.begin(), backup.categories.end(),
                                    [&](const BackupCategory& c) { return c.id == lower(otherCategory); });
    ASSERT_NE(other, backup.categories.end());
    EXPECT_EQ(other->builtInKey, QStringLiteral("other"));
    ASSERT_EQ(backup.notes->size(), 1);
    // An empty prefix and a missing suffix stay distinct: the first is exported as an empty
    // string, the second as no value.
    EXPECT_EQ(backup.notes->at(0),
              (BackupNote{lower(note->id()), lower(own->id()), QStringLiteral("q"), std::nullopt,
                          QStringLiteral("https://a.example/2"), 978307205000, 978307206000, QString(), std::nullopt}));
    EXPECT_NO_THROW(BackupCodec::encode(backup));
}

TEST_F(BackupServiceTest, ExportFailsOnAnOrphanedNoteAndEncodingRefusesABrokenReference)
{
    // The category id belongs to no record. Export copies it as it is; the reference check happens
    // in encode, so a caller that skips encoding would not learn of it.
    auto bookmark = library.bookmark({.urlString = QStringLiteral("https://a.example/"), .categoryID = Uuid::random()});
    library.context.save();
    const LibraryBackup backup = exported();
    EXPECT_EQ(backup.bookmarks.size(), 1);
    EXPECT_EQ(failureOf([&] { BackupCodec::encode(backup); }), Failure::invalidFile);

    auto orphan = BookmarkNote::make(Uuid::random(), bookmark, QStringLiteral("q"), std::nullopt,
                                     QStringLiteral("https://a.example/"), Date(1));
    library.context.insert(orphan);
    // The note is cut from its bookmark and given an id that no bookmark has. Unlike the dangling
    // category, this already fails the export, with the storage case.
    orphan->setBookmark(nullptr);
    orphan->setBookmarkID(Uuid::random());
    EXPECT_EQ(failureOf([&] { exported(); }), Failure::storage);
}

// The library of the restore examples: one bookmark tagged "swift".
struct RestoreLibrary {
    std::shared_ptr<Bookmark> bookmark;
    std::shared_ptr<Tag> tag;
};

class BackupRestoreTest : public BackupServiceTest {
protected:
    // Saves through the context directly, which leaves the fixture's `saves` at zero, so later
    // counts come from the service alone.
    RestoreLibrary seed()
    {
        auto tag = Tag::make(Uuid::random(), QStringLiteral("swift"), {});
        library.context.insert(tag);
        auto bookmark = library.bookmark({.urlString = QStringLiteral("https://ex.com/a"), .tags = QList{tag}});
        library.context.save();
        return {bookmark, tag};
    }

    // The times are milliseconds: created at 1000 and updated at 2000, which tests read back as
    // unix(1) and unix(2). No assignment source is set, even when a category is given.
    static BackupBookmark backupBookmark(const QUuid& id, const QString& url, std::vector<QString> tagIDs = {},
                                         std::optional<QString> categoryID = std::nullopt)
    {
        return {lower(id),         url,          QStringLiteral("Backed up"),
                std::nullopt,      std::nullopt, std::move(categoryID),
                std::nullopt,      std::nullopt, false,
                std::nullopt,      1000,         2000,
                std::move(tagIDs), std::nullopt};
    }
};

TEST_F(BackupRestoreTest, MergesIntoTheLibraryWithoutChangingWhatIsThere)
{
    const RestoreLibrary existing = seed();
    const QUuid newID = Uuid::random();
    const QUuid backupTagID = Uuid::random();
    const QUuid categoryID = Uuid::random();
    const QUuid noteID = Uuid::random();
    LibraryBackup backup = emptyBackup();
    // " Swift" matches the existing "swift" once blanks and case are set aside, so no second tag
    // is made and the alias is added to the existing one.
    backup.tags.push_back({lower(backupTagID), QStringLiteral(" Swift"), {QStringLiteral("sw")}});
    // An icon of kind "material" is stored as the symbol "folder", and the key "recipe" as
    // "category.recipe".
    backup.categories.push_back({lower(categoryID), QStringLiteral("Cooking"), QStringLiteral("recipe"),
                                 QStringLiteral("material"), QStringLiteral("chef"), QStringLiteral("green"), 4, false,
                                 std::nullopt, std::nullopt, 1000, 2000});
    // The address differs from the existing one by a trailing slash but has the same identity, so
    // this bookmark is skipped and `newID` is mapped to the existing bookmark. The note below
    // relies on that mapping.
    backup.bookmarks.push_back(backupBookmark(newID, QStringLiteral("https://ex.com/a/"), {lower(backupTagID)}));
    backup.notes->push_back({lower(noteID), lower(newID), QStringLiteral("quote"), std::nullopt,
                             QStringLiteral("https://ex.com/a"), 1000, 2000, std::nullopt, std::nullopt});

    // The two numbers are bookmarks added and bookmarks skipped.
    EXPECT_EQ(service.restoreLibrary(backup), (BackupRestoreResult{0, 1}));
    EXPECT_EQ(notifications, 0);  // posted after the call returned
    test::spinTurns();
    EXPECT_EQ(notifications, 1);

    ModelContext context(library.controller.container());
    const auto notes = context.fetch<BookmarkNote>();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->bookmarkID(), existing.bookmark->id());
    EXPECT_EQ(notes[0]->bookmarkURLString(), QStringLiteral("https://ex.com/a"));
    const auto tags = context.fetch<Tag>();
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0]->name(), QStringLiteral("swift"));
    EXPECT_EQ(tags[0]->aliases(), QStringList{QStringLiteral("sw")});
    const auto categories = context.fetch<SavedCategory>();
    ASSERT_EQ(categories.size(), 1);
    EXPECT_EQ(categories[0]->iconKindRaw(), QStringLiteral("symbol"));
    EXPECT_EQ(categories[0]->iconValue(), QStringLiteral("folder"));
    EXPECT_EQ(categories[0]->builtInKeyRaw(), QStringLiteral("category.recipe"));
    EXPECT_EQ(categories[0]->colorKeyRaw(), QStringLiteral("green"));
    EXPECT_EQ(categories[0]->updatedAt(), unix(2));

    // The second run finds the tag, the category, the bookmark and the note already there. It
    // still saves and posts once more, but the rows must stay the same.
    const QStringList before = storeState();
    EXPECT_EQ(service.restoreLibrary(backup), (BackupRestoreResult{0, 1}));
    test::spinTurns();
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(storeState(), before);
}

TEST_F(BackupRestoreTest, NewBookmarksTakeTheirMappedFields)
{
    library.seedBuiltIns();
    const QUuid categoryID = BuiltInCategory::id(BookmarkCategory::other);
    const QUuid manualID = Uuid::random();
    const QUuid aiID = Uuid::random();
    const QUuid plainID = Uuid::random();
    LibraryBackup backup = emptyBackup();
    // A library category of the same id keeps its own fields.
    backup.categories.push_back({lower(categoryID), QStringLiteral("Renamed"), QStringLiteral("other"),
                                 QStringLiteral("emoji"), QStringLiteral("x"), QStringLiteral("red"), 99, true, 5,
                                 std::nullopt, 0, 0});
    // A category without a source counts as assigned by hand: source "manual", dated with the
    // bookmark's updatedAt and originating from the bookmark itself. With a blank tldr the
    // bookmark starts as pending, while "Summary" makes the next one ready.
    backup.bookmarks.push_back(backupBookmark(manualID, QStringLiteral("https://n.example/1"), {}, lower(categoryID)));
    backup.bookmarks.back().tldr = QStringLiteral("  ");
    backup.bookmarks.push_back(backupBookmark(aiID, QStringLiteral("https://n.example/2"), {}, lower(categoryID)));
    backup.bookmarks.back().categoryAssignmentSource = QStringLiteral("ai");
    backup.bookmarks.back().tldr = QStringLiteral("Summary");
    // No category is given, so the assignment source, time and origin all stay absent.
    backup.bookmarks.push_back(backupBookmark(plainID, QStringLiteral("https://n.example/3")));
    backup.bookmarks.back().readAt = 1500;
    // Same URL identity as the first one: skipped.
    backup.bookmarks.push_back(backupBookmark(Uuid::random(), QStringLiteral("https://N.example/1#part")));

    EXPECT_EQ(service.restoreLibrary(backup), (BackupRestoreResult{3, 1}));
    ModelContext context(library.controller.container());
    QHash<QUuid, std::shared_ptr<Bookmark>> byID;
    for (const auto& bookmark : context.fetch<Bookmark>())
        byID.insert(bookmark->id(), bookmark);
    const auto manual = byID.value(manualID);
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->categoryAssignmentSourceRaw(), QStringLiteral("manual"));
    EXPECT_EQ(manual->categoryAssignmentUpdatedAt(), unix(2));
    EXPECT_EQ(manual->categoryAssignmentOriginBookmarkID(), manualID);
    EXPECT_EQ(manual->processingStatusRaw(), QStringLiteral("pending"));
    EXPECT_EQ(manual->tldr(), QStringLiteral("  "));
    EXPECT_EQ(manual->createdAt(), unix(1));
    EXPECT_EQ(manual->processingProfileRaw(), std::nullopt);
    EXPECT_EQ(byID.value(aiID)->categoryAssignmentSourceRaw(), QStringLiteral("ai"));
    EXPECT_EQ(byID.value(aiID)->processingStatusRaw(), QStringLiteral("ready"));
    const auto plain = byID.value(plainID);
    EXPECT_EQ(plain->categoryAssignmentSourceRaw(), std::nullopt);
    EXPECT_EQ(plain->categoryAssignmentUpdatedAt(), std::nullopt);
    EXPECT_EQ(plain->categoryAssignmentOriginBookmarkID(), std::nullopt);
    EXPECT_EQ(plain->readAt(), unix(1.5));
    for (const auto& category : context.fetch<SavedCategory>())
        if (category->id() == categoryID) {
            EXPECT_NE(category->name(), QStringLiteral("Renamed"));
            EXPECT_FALSE(category->isArchived());
        }
}

TEST_F(BackupRestoreTest, ABookmarkGetsEachTagOnceWhenBackupTagsShareAName)
{
    const QUuid first = Uuid::random();
    const QUuid second = Uuid::random();
    const QUuid bookmarkID = Uuid::random();
    LibraryBackup backup = emptyBackup();
    backup.tags.push_back({lower(first), QStringLiteral("Swift"), {}});
    // "Swift" and "swift " reduce to the same name, so the second joins the tag made for the
    // first, which keeps the first id and takes over the alias "sw". Both ids listed by the
    // bookmark then lead to one tag, which must be attached once.
    backup.tags.push_back({lower(second), QStringLiteral("swift "), {QStringLiteral("sw")}});
    backup.bookmarks.push_back(
        backupBookmark(bookmarkID, QStringLiteral("https://t.example/"), {lower(second), lower(first)}));

    EXPECT_EQ(service.restoreLibrary(backup), (BackupRestoreResult{1, 0}));
    ModelContext context(library.controller.container());
    const auto bookmarks = context.fetch<Bookmark>();
    ASSERT_EQ(bookmarks.size(), 1);
    const auto tags = bookmarks[0]->tags().value_or(QList<std::shared_ptr<Tag>>());
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(tags[0]->id(), first);
    EXPECT_EQ(tags[0]->aliases(), QStringList{QStringLiteral("sw")});
}

TEST_F(BackupRestoreTest, AMarkedLibraryNoteKeepsItsIdAndState)
{
    const RestoreLibrary existing = seed();
    auto note = BookmarkNote::make(Uuid::random(), existing.bookmark, QString(), std::nullopt, QString(), Date(1));
    // A set deletedAt marks the note while its row remains, so the restore has to find it by id
    // and must neither clear the mark nor add a second row.
    note->setDeletedAt(Date(2));
    library.context.insert(note);
    library.context.save();
    LibraryBackup backup = emptyBackup();
    // The same id is enough for a match, even with a different address, so the bookmark is
    // skipped. It must be in the backup all the same, because the note refers to it.
    backup.bookmarks.push_back(backupBookmark(existing.bookmark->id(), QStringLiteral("https://other.example/")));
    backup.notes->push_back({lower(note->id()), lower(existing.bookmark->id()), QStringLiteral("back"), std::nullopt,
                             QStringLiteral("https://ex.com/a"), 1000, 2000, std::nullopt, std::nullopt});
    EXPECT_EQ(service.restoreLibrary(backup), (BackupRestoreResult{0, 1}));
    ModelContext context(library.controller.container());
    const auto notes = context.fetch<BookmarkNote>();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->deletedAt(), Date(2));
}

TEST_F(BackupRestoreTest, FailuresLeaveTheStoreAsItWasAndPostNothing)
{
    seed();
    const QStringList before = storeState();
    const QUuid tagID = Uuid::random();
    LibraryBackup backup = emptyBackup();
    // The alias would be added to the existing tag, so a restore that wrote before it failed would
    // show in storeState.
    backup.tags.push_back({lower(tagID), QStringLiteral("swift"), {QStringLiteral("alias")}});
    backup.bookmarks.push_back(backupBookmark(Uuid::random(), QStringLiteral("https://new.example/"), {lower(tagID)}));

    failSaves = true;
    EXPECT_EQ(failureOf([&] { service.restoreLibrary(backup); }), Failure::storage);
    LibraryBackup invalid = backup;
    invalid.bookmarks[0].urlString = QStringLiteral("mailto:x@y");
    // Saves work again, so the next two failures come from validation and not from the store.
    failSaves = false;
    EXPECT_EQ(failureOf([&] { service.restoreLibrary(invalid); }), Failure::invalidFile);
    // The bad address is still in place; the version is checked before the records, so it decides
    // the outcome.
    invalid.version = 2;
    EXPECT_EQ(failureOf([&] { service.restoreLibrary(invalid); }), Failure::unsupportedVersion);
    // Makes reads fail: a fetch that throws is reported as a storage failure, the same as a failed
    // save.
    library.controller.container()->setFaultInjector([](FaultPoint point, const RecordType*) {
        if (point == FaultPoint::fetch)
            throw test::SaveFailure();
    });
    EXPECT_EQ(failureOf([&] { service.restoreLibrary(backup); }), Failure::storage);
    // Removed before storeState runs, as that fetches from the same container.
    library.controller.container()->setFaultInjector({});

    // Gives a wrongly posted notification the time to arrive; without this the count could be zero
    // merely because it was read too early.
    test::spinTurns();
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(storeState(), before);
}

TEST_F(BackupRestoreTest, AWriteThatFailsAnywhereLeavesTheStoreAsItWas)
{
    const RestoreLibrary existing = seed();
    const QUuid tagID = Uuid::random();
    const QUuid categoryID = Uuid::random();
    const QUuid newID = Uuid::random();
    LibraryBackup backup = emptyBackup();
    // The backup reaches several kinds of write: an alias for the existing tag, a new category, a
    // new bookmark, and one note each for the new and the existing bookmark.
    backup.tags.push_back({lower(tagID), QStringLiteral("Swift"), {QStringLiteral("alias")}});
    backup.categories.push_back({lower(categoryID), QStringLiteral("New"), std::nullopt, QStringLiteral("emoji"),
                                 QStringLiteral("x"), QStringLiteral("blue"), 1, false, std::nullopt, std::nullopt, 0,
                                 0});
    backup.bookmarks.push_back(
        backupBookmark(newID, QStringLiteral("https://new.example/"), {lower(tagID)}, lower(categoryID)));
    backup.notes->push_back({lower(Uuid::random()), lower(newID), QStringLiteral("q"), std::nullopt,
                             QStringLiteral("https://new.example/"), 0, 0, std::nullopt, std::nullopt});
    backup.notes->push_back({lower(Uuid::random()), lower(existing.bookmark->id()), QStringLiteral("q"), std::nullopt,
                             QStringLiteral("https://ex.com/a"), 0, 0, std::nullopt, std::nullopt});
    // This entry is skipped on restore, but the second note refers to its id, and validation
    // refuses a note whose bookmark is not in the backup.
    backup.bookmarks.push_back(backupBookmark(existing.bookmark->id(), QStringLiteral("https://ex.com/a")));

    const int writes
        = test::runWriteFaultLoop<QStringList>([&] { service.restoreLibrary(backup); }, [&] { return storeState(); });
    EXPECT_GT(writes, 0);
    // Two bookmarks, one tag, one category and two notes: the six rows of a completed restore.
    // "Swift" joined the existing tag and adds no row.
    EXPECT_EQ(storeState().size(), 6);
}

TEST_F(BackupRestoreTest, AnExportRestoresIntoAnEmptyLibrary)
{
    const RestoreLibrary existing = seed();
    library.seedBuiltIns();
    existing.bookmark->setCategoryID(BuiltInCategory::id(BookmarkCategory::other));
    existing.bookmark->setCategoryAssignmentSource(CategoryAssignmentSource::ai);
    auto note = BookmarkNote::make(Uuid::random(), existing.bookmark, QStringLiteral("q"), QStringLiteral("c"),
                                   QStringLiteral("https://ex.com/a"), Date(3), Date(4), QStringLiteral("p"));
    library.context.insert(note);
    const QByteArray bytes = BackupCodec::encode(exported());

    test::LibraryFixture target;
    BackupService restorer(target.controller.container(), target.clock);
    EXPECT_EQ(restorer.restoreLibrary(BackupCodec::decode(bytes)), (BackupRestoreResult{1, 0}));
    BackupService reexporter(target.controller.container(), target.clock);
    // The createdAt of a backup is the clock's time, so both clocks must agree for the bytes to be
    // equal.
    target.clock.setNow(library.clock.now());
    // Equal bytes show that ids, times, tags, the assignment source and the note all came through
    // the restore.
    EXPECT_EQ(BackupCodec::encode(reexporter.exportLibrary({})), bytes);
}

}  // namespace
}  // namespace pellora
