/*
 * Drives the bookmark repository through its public calls: saving with activity events, listing
 * and lookup, deletion with notes, tag resolution and merging, AI replacement, and searches. The
 * repository works on the fixture's ModelContext, so tests see its effects on the same record
 * objects they hold, on pending changes and on the counted saves. Hooks throw or request a stop in
 * the middle of an operation, after which the context must be back at its stored state. Several
 * tests save through a second ModelContext on the same container, to check that what the
 * repository keeps between calls follows changes made elsewhere.
 */
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"

#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraKit/LibraryStore/RepositoryError.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/records/ModelContainer.h"
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// A type of its own lets EXPECT_THROW tell a failing hook from a failing save (SaveFailure) and
// from a cancellation (CancellationError).
struct StageFailure : std::runtime_error {
    StageFailure() : std::runtime_error("stage hook failed") {}
};

class SqliteBookmarkRepositoryTest : public ::testing::Test {
protected:
    // Declaration order matters: the repository comes last because its initialiser uses the
    // library's context, clock and save function, and it is therefore destroyed first.
    test::LibraryFixture library;
    TimeZone calendar = TimeZone::utc();
    // Both hooks start as callable no-ops, because calling an empty std::function would throw.
    std::function<void(const QString&)> stageHook = [](const QString&) {};
    std::function<void()> commitHook = [] {};
    // The lambdas capture the fixture and look up calendar, stageHook and commitHook when they are
    // called, so a test can replace a hook after the repository has been built.
    SqliteBookmarkRepository repository{library.context,
                                        library.clock,
                                        {library.save(), [this] { return calendar; }},
                                        {[this](const QString& name) { stageHook(name); }, [this] { commitHook(); }}};

    // Fetches anew on each call. Tests index into the result, so they also rely on the events
    // coming back in the order they were made.
    QList<std::shared_ptr<BookmarkActivityEvent>> events() { return library.context.fetch<BookmarkActivityEvent>(); }
    // Only inserts the tag: it stays pending until the test saves the context.
    std::shared_ptr<Tag> storedTag(const QString& name, const QStringList& aliases = {})
    {
        auto tag = Tag::make(Uuid::random(), name, aliases);
        library.context.insert(tag);
        return tag;
    }
    static QStringList names(const QList<std::shared_ptr<Tag>>& tags)
    {
        QStringList list;
        for (const auto& tag : tags)
            list << tag->name();
        return list;
    }
};

// 2024-01-01 20:00:00 UTC: already 2024-01-02 in Tokyo.
constexpr Date kEvening = Date::fromUnixTime(1704139200);

TEST_F(SqliteBookmarkRepositoryTest, SavingRecordsAddedAndReadEventsOnce)
{
    // Asking for the records of an empty library already counts as the bootstrap, and with nothing
    // to write it makes no save.
    ASSERT_TRUE(repository.activityRecords().isEmpty());
    EXPECT_TRUE(repository.didBootstrapActivity());
    EXPECT_EQ(library.saves, 0);

    auto bookmark = Bookmark::make({.readAt = kEvening.addingSeconds(60), .createdAt = kEvening});
    library.clock.setNow(Date(900000000));
    // The bookmark belongs to no context yet; save inserts it into the repository's own and stamps
    // updatedAt from the clock.
    repository.save(bookmark);
    EXPECT_EQ(bookmark->modelContext(), &library.context);
    EXPECT_EQ(bookmark->updatedAt(), library.clock.now());
    auto recorded = events();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0]->kindRaw(), QStringLiteral("added"));
    EXPECT_FALSE(recorded[0]->isInferred());
    EXPECT_EQ(recorded[1]->kindRaw(), QStringLiteral("read"));

    library.clock.setNow(Date(900000100));
    // Saving again without an edit moves updatedAt on but adds no event, since both the added and
    // the read one exist.
    repository.save(bookmark);
    EXPECT_EQ(events().size(), 2);
    EXPECT_EQ(bookmark->updatedAt(), library.clock.now());

    // A different read time is a new read, so the count goes from 2 to 3. Clearing it afterwards
    // neither adds an event nor takes one away.
    bookmark->setReadAt(kEvening.addingSeconds(3600));
    repository.save(bookmark);
    EXPECT_EQ(events().size(), 3);
    bookmark->setReadAt(std::nullopt);
    repository.save(bookmark);
    EXPECT_EQ(events().size(), 3);
}

TEST_F(SqliteBookmarkRepositoryTest, AddedDayFollowsTheCreationZoneAndReadDayTheCalendar)
{
    struct Case {
        std::optional<QString> zone;
        const char* addedDay;
    };
    // kEvening is 20:00 UTC. Tokyo is nine hours ahead, so there it is 05:00 on 2 January and the
    // added day is 2024-01-02. A missing or unknown zone gives the calendar's day, 2024-01-01. The
    // read day comes from the calendar in all three cases, even for the Tokyo bookmark.
    const Case cases[] = {
        {QStringLiteral("Asia/Tokyo"), "2024-01-02"},
        {std::nullopt, "2024-01-01"},
        {QStringLiteral("Nowhere/Zone"), "2024-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone.value_or(QStringLiteral("<none>")).toStdString());
        auto bookmark
            = Bookmark::make({.readAt = kEvening, .createdAt = kEvening, .createdTimeZoneIdentifier = c.zone});
        repository.save(bookmark);
        QHash<ActivityKind, QString> days;
        // All cases share one repository, so the records of the earlier bookmarks are still there
        // and have to be filtered out.
        for (const ActivityRecord& record : repository.activityRecords())
            if (record.bookmarkID == bookmark->id())
                days.insert(record.kind, record.day);
        EXPECT_EQ(days.size(), 2);
        EXPECT_EQ(days.value(ActivityKind::added), QLatin1String(c.addedDay));
        EXPECT_EQ(days.value(ActivityKind::read), QStringLiteral("2024-01-01"));
    }
}

TEST_F(SqliteBookmarkRepositoryTest, FirstSaveInfersTheActivityOfTheStoredLibrary)
{
    // Put straight into the context, past the repository, so it is stored without any event.
    auto old = library.bookmark({.readAt = kEvening, .createdAt = kEvening});
    library.context.save();
    auto fresh = Bookmark::make({.createdAt = kEvening.addingSeconds(10)});
    // This first save does two things: it infers events for what was stored before, and records
    // the new bookmark's own added event as not inferred.
    repository.save(fresh);
    int inferred = 0, recorded = 0;
    // The conditional yields one of the two counters itself, and the increment applies to that
    // one.
    for (const auto& event : events())
        (event->isInferred() ? inferred : recorded)++;
    EXPECT_EQ(inferred, 2);  // the stored bookmark's added and read
    EXPECT_EQ(recorded, 1);  // the new bookmark's added
}

// Read for the whole library at once: an event of a kind the library does not know stands for
// neither added nor read, and two stored bookmarks sharing one id get one added event.
TEST_F(SqliteBookmarkRepositoryTest, FirstSaveInfersOneAddedEventPerIdWhateverElseIsRecorded)
{
    const QUuid shared = Uuid::random();
    QList<std::shared_ptr<Bookmark>> stored;
    // Indexes 0 and 1 share an id, 2 gets an event of an unknown kind, 3 gets a read event, 4 has
    // none, and 5 is the one saved. Creation times differ by a second each.
    for (int i = 0; i < 6; ++i)
        stored.append(
            library.bookmark({.id = i < 2 ? shared : Uuid::random(), .createdAt = kEvening.addingSeconds(i)}));
    auto unknown
        = BookmarkActivityEvent::make(stored[2]->id(), ActivityKind::added, QStringLiteral("2024-01-01"), kEvening);
    // make takes an ActivityKind, so the unknown kind is written over the raw value afterwards.
    unknown->setKindRaw(QStringLiteral("opened"));
    library.context.insert(unknown);
    auto readBefore
        = BookmarkActivityEvent::make(stored[3]->id(), ActivityKind::read, QStringLiteral("2024-01-01"), kEvening);
    library.context.insert(readBefore);
    library.context.save();
    // Saving any one bookmark for the first time infers the activity of all the stored ones.
    repository.save(stored[5]);

    QHash<QUuid, QStringList> kinds;
    for (const auto& event : events())
        kinds[event->bookmarkID()].append(event->kindRaw());
    EXPECT_EQ(kinds.value(shared), QStringList{QStringLiteral("added")});
    // The unknown event stays, but it does not count as added, so an added event is inferred
    // behind it.
    EXPECT_EQ(kinds.value(stored[2]->id()), (QStringList{QStringLiteral("opened"), QStringLiteral("added")}));
    // An existing read event does not stand in for the added one either.
    EXPECT_EQ(kinds.value(stored[3]->id()), (QStringList{QStringLiteral("read"), QStringLiteral("added")}));
    // Index 5 is the bookmark being saved and still gets a single added event: the inferred one is
    // not repeated as a recorded one.
    for (int i = 4; i < 6; ++i)
        EXPECT_EQ(kinds.value(stored[i]->id()), QStringList{QStringLiteral("added")}) << i;
}

// Once the library's activity is recorded, a save records the stored state of that bookmark only:
// what another context saved for it before, not what it saved for the others.
TEST_F(SqliteBookmarkRepositoryTest, SaveAfterTheFirstInfersTheStoredActivityOfThatBookmarkOnly)
{
    auto saved = library.bookmark({.createdAt = kEvening});
    auto other = library.bookmark({.createdAt = kEvening});
    library.context.save();
    // The first save covers the whole library, so from here on only the saved bookmark's stored
    // state is looked at.
    repository.save(saved);
    ASSERT_EQ(events().size(), 2);  // both added, the other one inferred

    ModelContext elsewhere(library.controller.container());
    // Different offsets, 60 for the saved bookmark and 120 for the other, so the event found later
    // shows which read time it came from.
    for (const auto& bookmark : elsewhere.fetch<Bookmark>())
        bookmark->setReadAt(kEvening.addingSeconds(bookmark->id() == saved->id() ? 60 : 120));
    elsewhere.save();
    // The pending edit touches only the title. The read time therefore comes from the store, and
    // its event counts as inferred.
    saved->setTitle(QStringLiteral("edited here"));
    repository.save(saved);

    QList<std::tuple<QUuid, QString, Date, bool>> reads;
    for (const auto& event : events())
        if (event->kindRaw() == QStringLiteral("read"))
            reads.append({event->bookmarkID(), event->kindRaw(), event->capturedAt(), event->isInferred()});
    // Only the 60 second read appears. The other bookmark's read at 120 is stored as well, but it
    // has no event, since that bookmark was not saved here.
    const QList<std::tuple<QUuid, QString, Date, bool>> expected{
        {saved->id(), QStringLiteral("read"), kEvening.addingSeconds(60), true}};
    EXPECT_EQ(reads, expected);
}

// The stored state a save records is the bookmark's saved values, not its pending ones, whether
// the context still knows what the store holds (nothing saved elsewhere since its last read) or
// reads it afresh.
TEST(SqliteBookmarkRepositoryStoredActivityTest, StoredActivityIsTheSavedStateEitherWayItIsKnown)
{
    using Event = std::tuple<QUuid, QString, Date, bool>;
    // Both runs must give the same events; they differ only in whether another context saves
    // something between the read and the save.
    for (const bool savedElsewhere : {false, true}) {
        SCOPED_TRACE(savedElsewhere ? "read afresh" : "known in memory");
        test::LibraryFixture library;
        SqliteBookmarkRepository repository{
            library.context, library.clock, {library.save(), [] { return TimeZone::utc(); }}};
        auto kept = library.bookmark({.readAt = kEvening, .createdAt = kEvening});
        auto other = library.bookmark({.createdAt = kEvening.addingSeconds(1)});
        library.context.save();
        // Saves an unrelated tag with a random name. The container then holds a save newer than
        // this context's last read, while no bookmark has changed.
        const auto elsewhere = [&] {
            if (!savedElsewhere)
                return;
            ModelContext context(library.controller.container());
            context.insert(Tag::make(Uuid::random(), Uuid::random().toString(), {}));
            context.save();
        };
        // In round one the stored read time is kEvening and the pending one is 600 seconds later:
        // the first is inferred, the second recorded. In round two the store holds 600, which
        // already has its event, so only 1200 is added.
        for (const int minutes : {10, 20}) {
            // The listing makes the context read the store before the other context saves, which
            // is what separates the two runs.
            repository.fetchBookmarks();
            elsewhere();
            kept->setReadAt(kEvening.addingSeconds(60 * minutes));
            repository.save(kept);
        }
        QList<Event> events;
        for (const auto& event : library.context.fetch<BookmarkActivityEvent>())
            events.append({event->bookmarkID(), event->kindRaw(), event->capturedAt(), event->isInferred()});
        // If the pending read time were mistaken for the stored one, the inferred read at kEvening
        // would be missing here.
        const QList<Event> expected{
            {kept->id(), QStringLiteral("added"), kEvening, true},
            {kept->id(), QStringLiteral("read"), kEvening, true},
            {other->id(), QStringLiteral("added"), kEvening.addingSeconds(1), true},
            {kept->id(), QStringLiteral("read"), kEvening.addingSeconds(600), false},
            {kept->id(), QStringLiteral("read"), kEvening.addingSeconds(1200), false},
        };
        EXPECT_EQ(events, expected);
    }
}

// The two read events share a bookmark and a kind, and only one record may come out of them. The
// recorded event wins over the inferred one although its day is later, 7 January against 5
// January.
TEST_F(SqliteBookmarkRepositoryTest, ActivityRecordsPreferRecordedEventsAndSkipUnknownKinds)
{
    const QUuid id = Uuid::random();
    auto inferred = BookmarkActivityEvent::make(id, ActivityKind::read, QStringLiteral("2024-01-05"), kEvening);
    auto recorded = BookmarkActivityEvent::make(id, ActivityKind::read, QStringLiteral("2024-01-07"), kEvening);
    // make leaves an event marked as inferred, so the recorded one has to be changed by hand.
    recorded->setIsInferred(false);
    auto odd = BookmarkActivityEvent::make(id, ActivityKind::read, QStringLiteral("2024-01-01"), kEvening);
    // This event has the earliest day, so it would show up at once if unknown kinds were taken for
    // reads.
    odd->setKindRaw(QStringLiteral("shared"));
    auto added = BookmarkActivityEvent::make(id, ActivityKind::added, QStringLiteral("2024-01-07"), kEvening);
    for (const auto& event : {inferred, recorded, odd, added})
        library.context.insert(event);
    library.context.save();
    // Both records fall on the same day; added comes before read although its event was inserted
    // last.
    const QList<ActivityRecord> expected{{id, ActivityKind::added, QStringLiteral("2024-01-07")},
                                         {id, ActivityKind::read, QStringLiteral("2024-01-07")}};
    EXPECT_EQ(repository.activityRecords(), expected);
}

// The listing goes by arrival time, or creation time where there is none, newest first. That gives
// b 30, d 20, c 20 and a 10. The tie at 20 goes to d, which was created later (21 against 20).
TEST_F(SqliteBookmarkRepositoryTest, ListingOrderAndLookup)
{
    auto a = library.bookmark({.createdAt = Date(10)});
    auto b = library.bookmark({.arrivedAt = Date(30), .createdAt = Date(5)});
    auto c = library.bookmark({.createdAt = Date(20)});
    auto d = library.bookmark({.arrivedAt = Date(20), .createdAt = Date(21)});
    EXPECT_EQ(repository.fetchBookmarks(), (QList<std::shared_ptr<Bookmark>>{b, d, c, a}));
    EXPECT_EQ(repository.bookmark(c->id()), c);  // unsaved inserts are found
    EXPECT_EQ(repository.bookmark(Uuid::random()), nullptr);
}

// A lookup gives the first bookmark of the listing with that id, whatever is pending or was saved
// elsewhere since the last read.
TEST_F(SqliteBookmarkRepositoryTest, LookupIsTheFirstOfTheListingWithThatID)
{
    auto older = library.bookmark({.createdAt = Date(10)});
    auto newer = library.bookmark({.createdAt = Date(20)});
    // Two stored bookmarks now share an id. The one created at 20 is listed before the one created
    // at 10, so a lookup must give newer.
    newer->setId(older->id());
    auto renamed = library.bookmark({.createdAt = Date(30)});
    auto deleted = library.bookmark({.createdAt = Date(40)});
    auto changedElsewhere = library.bookmark({.createdAt = Date(50)});
    library.context.save();
    repository.fetchBookmarks();

    const QUuid oldID = renamed->id();
    renamed->setId(Uuid::random());
    library.context.deleteRecord(deleted);
    // A third holder of the shared id, still pending. Created at 5, it is listed last and must not
    // win the lookup.
    auto unsaved = library.bookmark({.createdAt = Date(5)});
    unsaved->setId(older->id());
    const QUuid movedID = Uuid::random();
    {
        // The second context has its own record objects, so this context's changedElsewhere does
        // not change at the moment of the edit.
        ModelContext elsewhere(library.controller.container());
        for (const auto& bookmark : elsewhere.fetch<Bookmark>())
            if (bookmark->id() == changedElsewhere->id())
                bookmark->setId(movedID);
        elsewhere.save();
    }

    // The moved id first: before any listing has refreshed the bookmark saved elsewhere.
    for (const QUuid& id : {movedID, changedElsewhere->id(), older->id(), oldID, renamed->id(), deleted->id()}) {
        SCOPED_TRACE(Uuid::text(id).toStdString());
        // The lookup runs before the listing below, so it has to notice outside changes itself and
        // cannot lean on the listing's refresh.
        const auto found = repository.bookmark(id);
        std::shared_ptr<Bookmark> first;
        for (const auto& bookmark : repository.fetchBookmarks())
            if (!first && bookmark->id() == id)
                first = bookmark;
        EXPECT_EQ(found, first);
    }
    // Fixed answers next to the comparison in the loop, which would also pass if the lookup and
    // the listing were wrong in the same way.
    EXPECT_EQ(repository.bookmark(older->id()), newer);
    EXPECT_EQ(repository.bookmark(movedID), changedElsewhere);
    EXPECT_EQ(repository.bookmark(oldID), nullptr);
}

TEST_F(SqliteBookmarkRepositoryTest, DeleteRemovesNotesOfMergedBookmarksAndKeepsEvents)
{
    auto doomed = library.bookmark({.createdAt = kEvening});
    auto other = library.bookmark();
    const QUuid mergedID = Uuid::random();
    // The merged ids are kept as text. The entry that does not parse must be passed over without
    // stopping the deletion.
    doomed->setNoteMergedBookmarkIDs(QStringList{Uuid::text(mergedID), QStringLiteral("not a uuid")});
    auto own = BookmarkNote::make(Uuid::random(), doomed, QStringLiteral("own"), std::nullopt, QString(), Date(1));
    auto merged = BookmarkNote::make(Uuid::random(), other, QStringLiteral("merged"), std::nullopt, QString(), Date(1));
    // The note was made for other. With its link removed, only the id ties it to doomed, by way of
    // the merged list.
    merged->setBookmark(nullptr);
    merged->setBookmarkID(mergedID);
    auto kept = BookmarkNote::make(Uuid::random(), other, QStringLiteral("kept"), std::nullopt, QString(), Date(1));
    library.context.save();
    // Gives doomed its activity events before the deletion, so there is something to be kept.
    repository.save(doomed);

    // The hook runs before anything is removed: when it throws, neither the bookmark nor its note
    // is marked as deleted.
    repository.willDelete = [](const QUuid&) { throw StageFailure(); };
    EXPECT_THROW(repository.deleteBookmark(doomed), StageFailure);
    EXPECT_FALSE(doomed->isDeleted());
    EXPECT_FALSE(own->isDeleted());

    QUuid asked;
    repository.willDelete = [&asked](const QUuid& id) { asked = id; };
    repository.deleteBookmark(doomed);
    EXPECT_EQ(asked, doomed->id());
    EXPECT_TRUE(own->isDeleted());
    EXPECT_TRUE(merged->isDeleted());
    EXPECT_FALSE(kept->isDeleted());
    // The deletion has been saved, not just left pending.
    EXPECT_FALSE(library.context.hasChanges());
    bool listed = false;
    for (const ActivityRecord& record : repository.activityRecords())
        listed = listed || record.bookmarkID == doomed->id();
    // Events name their bookmark by id and outlive it, so the activity of a deleted bookmark is
    // still reported.
    EXPECT_TRUE(listed);
}

TEST_F(SqliteBookmarkRepositoryTest, DeleteTakesTheNotesOfItsOwnersAsTheyAreSinceTheLastDelete)
{
    // Each case edits bookmarks or notes between two deletions on one repository (the first one
    // deletes "first"), then deletes "doomed"; the quotes of the notes left, in fetch order.
    struct Library {
        // The records each case may edit. The note of the first bookmark is left out because the
        // first deletion takes it.
        std::shared_ptr<Bookmark> first, doomed, other;
        std::shared_ptr<BookmarkNote> ofDoomed, ofOther;
    };
    struct Case {
        const char* edit;
        std::function<void(test::LibraryFixture&, const Library&)> apply;
        QStringList left;
    };
    // The note is not inserted explicitly; the test counts on it joining its owner's context.
    const auto note = [](const std::shared_ptr<Bookmark>& owner, const char* quote) {
        return BookmarkNote::make(Uuid::random(), owner, QString::fromUtf8(quote), std::nullopt, QString(), Date(1));
    };
    // Without an edit, the doomed bookmark's note goes and the other's stays; an empty list means
    // that both go. Ownership follows the link as well as the ids: giving the other bookmark the
    // doomed one's id takes its note too, although the note is still linked to it. So does naming
    // the other bookmark's id in the doomed one's merged list.
    const QList<Case> cases{
        {"nothing", [](auto&, const Library&) {}, {QStringLiteral("other")}},
        {"a note moved to the doomed bookmark", [](auto&, const Library& l) { l.ofOther->setBookmark(l.doomed); }, {}},
        {"a note moved away",
         [](auto&, const Library& l) { l.ofDoomed->setBookmark(l.other); },
         {QStringLiteral("doomed"), QStringLiteral("other")}},
        {"a note left without a bookmark but with its id",
         [](auto&, const Library& l) {
             // With the link gone, the bookmark id alone says whose note it is, and it now names
             // the doomed bookmark.
             l.ofOther->setBookmark(nullptr);
             l.ofOther->setBookmarkID(l.doomed->id());
         },
         {}},
        {"the other bookmark given the doomed one's id",
         [](auto&, const Library& l) { l.other->setId(l.doomed->id()); },
         {}},
        {"a note added without a bookmark but with its id",
         [&note](auto&, const Library& l) {
             // The same ownership by id, but for a note that did not exist at the first deletion
             // and has not been saved.
             const auto added = note(l.other, "added");
             added->setBookmark(nullptr);
             added->setBookmarkID(l.doomed->id());
         },
         {QStringLiteral("other")}},
        {"a note added and saved",
         [&note](test::LibraryFixture& fixture, const Library& l) {
             // Belongs to the other bookmark, so it must survive. Saving it means the second
             // deletion finds nothing pending that would announce the change.
             note(l.other, "added");
             fixture.context.save();
         },
         {QStringLiteral("other"), QStringLiteral("added")}},
        {"the other bookmark's notes merged into the doomed one",
         [](auto&, const Library& l) { l.doomed->setNoteMergedBookmarkIDs(QStringList{Uuid::text(l.other->id())}); },
         {}},
    };
    // A fixture and repository per case keep one case's notes out of the next one's result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        test::LibraryFixture fixture;
        SqliteBookmarkRepository notes(fixture.context, fixture.clock,
                                       {fixture.save(), [] { return TimeZone::utc(); }});
        Library l{fixture.bookmark(), fixture.bookmark(), fixture.bookmark(), nullptr, nullptr};
        note(l.first, "first");
        l.ofDoomed = note(l.doomed, "doomed");
        l.ofOther = note(l.other, "other");
        fixture.context.save();
        // The first deletion makes the repository look at the notes; anything it keeps from that
        // is out of date once apply has run.
        notes.deleteBookmark(l.first);
        c.apply(fixture, l);
        notes.deleteBookmark(l.doomed);
        QStringList left;
        for (const auto& kept : fixture.context.fetch<BookmarkNote>())
            left.append(kept->quoteText());
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(SqliteBookmarkRepositoryTest, FailedSaveDiscardsEveryPendingChange)
{
    auto bookmark = library.bookmark();
    library.context.save();
    // Never handed to the repository, but pending in the same context. The rollback after a failed
    // save covers the whole context, so this insert goes too.
    auto unrelated = library.bookmark();
    library.failSaves = true;
    EXPECT_THROW(repository.save(bookmark), test::SaveFailure);
    EXPECT_FALSE(library.context.hasChanges());
    // It had never been stored, so rolling back takes it out of the context altogether.
    EXPECT_EQ(unrelated->modelContext(), nullptr);
    // The inferred events were lost with the failed save, so the bootstrap must not count as done;
    // otherwise the next save would not infer them again.
    EXPECT_FALSE(repository.didBootstrapActivity());
}

TEST_F(SqliteBookmarkRepositoryTest, TagResolutionGroupsThroughNamesAndAliases)
{
    // The two spellings differ only in case and a trailing space, so they make one tag. Its name
    // is the normalised form, and neither spelling is kept as an alias.
    const auto single = repository.resolveTags({{QStringLiteral("Travel"), {}}, {QStringLiteral("travel "), {}}});
    ASSERT_EQ(single.size(), 1);
    EXPECT_EQ(single[0]->name(), QStringLiteral("travel"));
    EXPECT_EQ(single[0]->aliases(), QStringList());
    EXPECT_EQ(library.context.fetch<Tag>().size(), 1);

    auto longForm = storedTag(QStringLiteral("machine learning"), {QStringLiteral("ML")});
    library.context.save();
    // One request matches the alias and the other the name. Both lead to the same stored tag,
    // which is returned once, and no tag is created: the total is 2 with travel.
    const auto grouped = repository.resolveTags({{QStringLiteral("ml"), {}}, {QStringLiteral("Machine Learning"), {}}});
    EXPECT_EQ(grouped, QList<std::shared_ptr<Tag>>{longForm});
    EXPECT_EQ(library.context.fetch<Tag>().size(), 2);

    const int saves = library.saves;
    // Even an empty request goes through a save, so callers cannot take an unchanged save count as
    // the sign of an empty list.
    EXPECT_TRUE(repository.resolveTags({}).isEmpty());
    EXPECT_EQ(library.saves, saves + 1);

    try {
        // A name with nothing left after trimming is refused, and nothing may stay pending from
        // the attempt.
        repository.resolveTag(QStringLiteral("   "));
        FAIL() << "empty tag name resolved";
    } catch (const RepositoryError& error) {
        EXPECT_EQ(error.caseName(), QStringLiteral("emptyTagName"));
    }
    EXPECT_FALSE(library.context.hasChanges());
    // Blank and null aliases are ignored, unlike a blank name, which throws.
    const auto byName = repository.resolveTag(QStringLiteral("Solo"), {QStringLiteral(" "), QString()});
    EXPECT_EQ(byName->name(), QStringLiteral("solo"));
}

TEST_F(SqliteBookmarkRepositoryTest, MergedTagsMoveTheirBookmarksToTheMostUsedTag)
{
    // The name a also appears as an alias of b, so resolving it finds both tags and merges them.
    // Tag a has 3 bookmarks (both and two more), b has 5 (both and four more).
    auto a = storedTag(QStringLiteral("a"));
    auto b = storedTag(QStringLiteral("b"), {QStringLiteral("a")});
    auto both = library.bookmark({.tags = QList<std::shared_ptr<Tag>>{a, b}});
    library.bookmark({.tags = QList<std::shared_ptr<Tag>>{a}});
    library.bookmark({.tags = QList<std::shared_ptr<Tag>>{a}});
    for (int i = 0; i < 4; ++i)
        library.bookmark({.tags = QList<std::shared_ptr<Tag>>{b}});
    library.context.save();

    // The most used tag survives, 5 against 3, even though the requested name is the other tag's
    // own.
    EXPECT_EQ(repository.resolveTag(QStringLiteral("A")), b);
    EXPECT_TRUE(a->isDeleted());
    // The union of the two sets: 1 with both tags, 2 with a and 4 with b make 7. The shared
    // bookmark is counted once and lists b once.
    EXPECT_EQ(b->bookmarks()->size(), 7);
    EXPECT_EQ(both->tags(), QList<std::shared_ptr<Tag>>{b});
    // The absorbed tag's name was an alias already and is not added a second time.
    EXPECT_EQ(b->aliases(), QStringList{QStringLiteral("a")});

    // Equal counts: the smaller id text wins.
    auto x = storedTag(QStringLiteral("x"));
    auto y = storedTag(QStringLiteral("y"), {QStringLiteral("x")});
    // Neither tag has a bookmark, so the ids decide: the text starting with 0 sorts before the one
    // starting with F, and y wins although x is the name asked for.
    x->setId(*Uuid::parse(u"FFFFFFFF-0000-4000-8000-000000000000"));
    y->setId(*Uuid::parse(u"00000000-0000-4000-8000-000000000000"));
    library.context.save();
    EXPECT_EQ(repository.resolveTag(QStringLiteral("x")), y);
    EXPECT_TRUE(x->isDeleted());
}

TEST_F(SqliteBookmarkRepositoryTest, TagResolutionSeesTheTagsAsTheyAreSinceTheLastOne)
{
    // Each case edits the tags between two resolutions on one repository and gives the tag the
    // second one must find, or none when it must make a new one.
    using Tags = std::pair<std::shared_ptr<Tag>, std::shared_ptr<Tag>>;
    struct Case {
        const char* edit;
        const char* resolved;
        // Makes the edit and returns the tag to be found; a null pointer means that neither stored
        // tag may match.
        std::function<std::shared_ptr<Tag>(test::LibraryFixture&, const Tags&)> apply;
    };
    const QList<Case> cases{
        {"alias added", "B2",
         [](auto&, const Tags& tags) {
             // Stored in lower case and asked for as B2, so the new alias must be matched without
             // regard to case.
             tags.second->setAliases(QStringList{QStringLiteral("b2")});
             return tags.second;
         }},
        {"alias removed", "a2",
         [](auto&, const Tags& tags) {
             // The alias was the only way from a2 to the first tag, so a new tag has to be made.
             tags.first->setAliases(QStringList());
             return nullptr;
         }},
        {"renamed", "gamma",
         [](auto&, const Tags& tags) {
             tags.second->setName(QStringLiteral("gamma"));
             return tags.second;
         }},
        {"old name after a rename", "beta",
         [](auto&, const Tags& tags) {
             // The old name is not kept as an alias by setName, so beta no longer leads to the
             // renamed tag.
             tags.second->setName(QStringLiteral("gamma"));
             return nullptr;
         }},
        {"the tag before deleted", "beta",
         [](test::LibraryFixture& fixture, const Tags& tags) {
             // Removes the tag that comes first, so the remaining one changes its place among the
             // fetched tags; the lookup must still land on it.
             fixture.context.deleteRecord(tags.first);
             return tags.second;
         }},
        {"inserted", "delta",
         [](test::LibraryFixture& fixture, const Tags&) {
             // The insert is still pending when it is looked up, and it must be found without a
             // save.
             auto delta = Tag::make(Uuid::random(), QStringLiteral("delta"), {});
             fixture.context.insert(delta);
             return delta;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        test::LibraryFixture fixture;
        SqliteBookmarkRepository tags(fixture.context, fixture.clock, {fixture.save(), [] { return TimeZone::utc(); }});
        const Tags stored{Tag::make(Uuid::random(), QStringLiteral("alpha"), {QStringLiteral("a2")}),
                          Tag::make(Uuid::random(), QStringLiteral("beta"), {})};
        fixture.context.insert(stored.first);
        fixture.context.insert(stored.second);
        fixture.context.save();
        // Makes the repository read the tags before the edit, so an answer from outdated knowledge
        // would show in the second resolution.
        ASSERT_EQ(tags.resolveTag(QStringLiteral("alpha")), stored.first);
        const std::shared_ptr<Tag> expected = c.apply(fixture, stored);
        const auto found = tags.resolveTag(QString::fromUtf8(c.resolved));
        if (expected) {
            EXPECT_EQ(found, expected);
        } else {
            EXPECT_NE(found, stored.first);
            EXPECT_NE(found, stored.second);
            // The names asked for in these cases are already in lower case, so they can be
            // compared with the stored name as they are.
            EXPECT_EQ(found->name(), QString::fromUtf8(c.resolved));
        }
    }
}

TEST_F(SqliteBookmarkRepositoryTest, AIReplacementWritesSummaryTagsAndCategory)
{
    auto bookmark = library.bookmark({.tldr = QStringLiteral("old")});
    // A leftover failure from an earlier run, which a successful replacement must clear.
    bookmark->setProcessingFailureRaw(QStringLiteral("{}"));
    library.context.save();
    QStringList staged;
    stageHook = [&staged](const QString& name) { staged << name; };
    library.clock.setNow(Date(900000000));
    repository.applyAIReplacement({QStringLiteral("new"),
                                   {QStringLiteral("Garden"), QStringLiteral("Garden")},
                                   BookmarkAICategoryReplacement{CategoryAssignmentPolicy::fallbackCategoryID(),
                                                                 QStringLiteral("その他"), Date(5), std::nullopt},
                                   {}},
                                  bookmark);
    // The hook runs once for each requested name, in the spelling given and with the duplicate,
    // while the bookmark ends up with a single tag.
    EXPECT_EQ(staged, (QStringList{"Garden", "Garden"}));
    EXPECT_EQ(bookmark->tldr(), QStringLiteral("new"));
    EXPECT_EQ(bookmark->processingFailureRaw(), std::nullopt);
    EXPECT_EQ(names(bookmark->tags().value()), QStringList{QStringLiteral("garden")});
    // The fallback category is stored as no category at all: neither its id nor the name passed
    // along is kept. The source and the time of the assignment are written all the same.
    EXPECT_EQ(bookmark->categoryID(), std::nullopt);
    EXPECT_EQ(bookmark->category(), std::nullopt);
    EXPECT_EQ(bookmark->categoryAssignmentSourceRaw(), QStringLiteral("ai"));
    // This time comes from the replacement itself, updatedAt from the clock.
    EXPECT_EQ(bookmark->categoryAssignmentUpdatedAt(), Date(5));
    EXPECT_EQ(bookmark->updatedAt(), library.clock.now());
    EXPECT_TRUE(repository.didBootstrapActivity());

    const QUuid work = BuiltInCategory::id(BookmarkCategory::work);
    // A category assigned by hand is not overwritten. The replacement below asks for work, yet the
    // category stays unset while summary and tags still change.
    bookmark->setCategoryAssignmentSourceRaw(QStringLiteral("manual"));
    repository.save(bookmark);
    repository.applyAIReplacement(
        {QStringLiteral("newer"), {}, BookmarkAICategoryReplacement{work, QStringLiteral("仕事")}, {}}, bookmark);
    EXPECT_EQ(bookmark->tldr(), QStringLiteral("newer"));
    EXPECT_EQ(bookmark->categoryID(), std::nullopt);
    // An empty list of names removes the existing tags; it does not mean leaving them alone.
    EXPECT_EQ(bookmark->tags(), QList<std::shared_ptr<Tag>>());
}

TEST_F(SqliteBookmarkRepositoryTest, FailedAIReplacementRestoresTheBookmarkAndDropsCreatedTags)
{
    auto kept = storedTag(QStringLiteral("kept"));
    auto bookmark = library.bookmark({.tldr = QStringLiteral("old"), .tags = QList<std::shared_ptr<Tag>>{kept}});
    library.context.save();
    // Taken after the save, as the reference that each failed attempt below has to come back to.
    const auto before = test::LibraryFixture::stateOf(bookmark);
    const BookmarkAIReplacement replacement{
        QStringLiteral("new"),
        {QStringLiteral("fresh"), QStringLiteral("second")},
        BookmarkAICategoryReplacement{BuiltInCategory::id(BookmarkCategory::news), QStringLiteral("ニュース")},
        {}};

    std::stop_source stop;
    int calls = 0;
    stageHook = [&](const QString&) {
        // Failing at the second name means the first one has been dealt with, so there is
        // half-finished work to undo.
        if (++calls == 2)
            throw StageFailure();
    };
    EXPECT_THROW(repository.applyAIReplacement(replacement, bookmark, stop.get_token()), StageFailure);
    EXPECT_EQ(test::LibraryFixture::stateOf(bookmark), before);
    EXPECT_EQ(bookmark->tldr(), QStringLiteral("old"));
    EXPECT_EQ(bookmark->tags(), QList<std::shared_ptr<Tag>>{kept});
    // The tag for the first name is gone as well, not only its link to the bookmark.
    EXPECT_EQ(names(library.context.fetch<Tag>()), QStringList{QStringLiteral("kept")});
    EXPECT_FALSE(library.context.hasChanges());

    calls = 0;
    stageHook = [&](const QString&) {
        // The stop is requested during the first name. The caller must see the cancellation, not
        // the StageFailure that a second call would throw.
        stop.request_stop();
        if (++calls == 2)
            throw StageFailure();
    };
    EXPECT_THROW(repository.applyAIReplacement(replacement, bookmark, stop.get_token()), CancellationError);

    stageHook = [](const QString&) {};
    // A stop request cannot be withdrawn, so the source used above would cancel this attempt from
    // the start.
    std::stop_source cancelled;
    // Requests the stop from the commit hook, after the stage hooks: even this late it must cancel
    // the replacement and leave the old summary.
    commitHook = [&cancelled] { cancelled.request_stop(); };
    EXPECT_THROW(repository.applyAIReplacement(replacement, bookmark, cancelled.get_token()), CancellationError);
    EXPECT_EQ(bookmark->tldr(), QStringLiteral("old"));

    commitHook = [] {};
    // The last way to fail: no hook throws and no stop is requested, but the save does not go
    // through.
    library.failSaves = true;
    EXPECT_THROW(repository.applyAIReplacement(replacement, bookmark), test::SaveFailure);
    EXPECT_EQ(test::LibraryFixture::stateOf(bookmark), before);
    EXPECT_EQ(library.context.fetch<Tag>().size(), 1);
}

TEST_F(SqliteBookmarkRepositoryTest, FailedAIReplacementAfterAMergeRestoresTheAbsorbedTag)
{
    // Resolving A matches this tag by name and the other by alias. With one bookmark against two,
    // this is the one that would be absorbed.
    auto absorbed = storedTag(QStringLiteral("a"));
    auto primary = storedTag(QStringLiteral("b"), {QStringLiteral("a")});
    auto bookmark = library.bookmark({.tags = QList<std::shared_ptr<Tag>>{absorbed}});
    library.bookmark({.tags = QList<std::shared_ptr<Tag>>{primary}});
    library.bookmark({.tags = QList<std::shared_ptr<Tag>>{primary}});
    library.context.save();
    // Throws at the first name, so the replacement fails while a merge is involved and not just a
    // new tag.
    stageHook = [](const QString&) { throw StageFailure(); };
    EXPECT_THROW(
        repository.applyAIReplacement({QStringLiteral("new"), {QStringLiteral("A")}, std::nullopt, {}}, bookmark),
        StageFailure);
    // Undoing the merge has to bring back the tag itself, its link to the bookmark and the other
    // tag's aliases as they were.
    EXPECT_FALSE(absorbed->isDeleted());
    EXPECT_EQ(bookmark->tags(), QList<std::shared_ptr<Tag>>{absorbed});
    EXPECT_EQ(primary->aliases(), QStringList{QStringLiteral("a")});
    EXPECT_FALSE(library.context.hasChanges());
}

TEST_F(SqliteBookmarkRepositoryTest, SearchFilters)
{
    // The alias shares no text with the tag's name, so a match on gardenc can only come from the
    // alias.
    auto tagged = storedTag(QStringLiteral("programming"), {QStringLiteral("gardenclub")});
    auto garden = library.bookmark({.urlString = QStringLiteral("https://Garden.example.org/a?b=c"),
                                    .title = QStringLiteral("Language notes"),
                                    .categoryID = BuiltInCategory::id(BookmarkCategory::development),
                                    .createdAt = Date(100),
                                    .tags = QList<std::shared_ptr<Tag>>{tagged}});
    auto quoted = library.bookmark({.title = QStringLiteral("Plain"), .isRead = true, .createdAt = Date(200)});
    BookmarkNote::make(Uuid::random(), quoted, QStringLiteral("A Hidden Gem"), QStringLiteral("comment"), QString(),
                       Date(1));
    auto other = library.bookmark({.title = QStringLiteral("Elsewhere"),
                                   .categoryID = CategoryAssignmentPolicy::fallbackCategoryID(),
                                   .createdAt = Date(300)});
    library.context.save();
    using List = QList<std::shared_ptr<Bookmark>>;

    const auto search = [&](BookmarkQuery query) { return repository.searchBookmarks(query); };
    // Whitespace-only text is no filter at all, so the result is the full listing in its order.
    EXPECT_EQ(search({.text = QStringLiteral("  \n")}), repository.fetchBookmarks());
    EXPECT_EQ(repository.searchBookmarks(std::nullopt, std::nullopt), repository.fetchBookmarks());
    // Text found only in a note counts when notes are asked for, and not otherwise. The quote is
    // stored with capitals and matched without them.
    EXPECT_EQ(search({.text = QStringLiteral("hidden gem")}), List{});
    EXPECT_EQ(search({.text = QStringLiteral("hidden gem"), .includeNotes = true}), List{quoted});
    EXPECT_EQ(search({.text = QStringLiteral("GARDEN.example")}), List{garden});  // host
    EXPECT_EQ(search({.text = QStringLiteral("開発")}), List{garden});            // built-in raw value
    EXPECT_EQ(search({.text = QStringLiteral("gardenc")}), List{garden});         // alias text
    EXPECT_EQ(search({.tags = {QStringLiteral("Gar")}}), List{garden});           // alias prefix
    // Tag filters match from the start of a name or alias: gram occurs inside programming but does
    // not find it, and zzz matches nothing.
    EXPECT_EQ(search({.tags = {QStringLiteral("gram"), QStringLiteral("zzz")}}), List{});
    // The fallback category covers bookmarks that carry its id and those without a category, such
    // as quoted.
    EXPECT_EQ(search({.category = BookmarkCategory::other}), (List{other, quoted}));
    EXPECT_EQ(search({.category = BookmarkCategory::development}), List{garden});
    // Both ends of the range are included: from 200 to 200 still finds the bookmark created at
    // 200.
    EXPECT_EQ(search({.createdAfter = Date(200), .createdBefore = Date(200)}), List{quoted});
    EXPECT_EQ(search({.unreadOnly = true}), (List{other, garden}));

    // Whitespace-only text reads no notes, even with includeNotes.
    library.controller.container()->setFaultInjector([](FaultPoint point, const RecordType* type) {
        if (point == FaultPoint::fetch && type == &BookmarkNote::recordType())
            throw StageFailure();
    });
    EXPECT_EQ(search({.text = QStringLiteral(" "), .includeNotes = true}).size(), 3);
    // Shows that the injector does fire, which gives the passing search before it its meaning.
    EXPECT_THROW(search({.text = QStringLiteral("gem"), .includeNotes = true}), StageFailure);
    library.controller.container()->setFaultInjector(nullptr);
}

TEST_F(SqliteBookmarkRepositoryTest, NoteSearchSkipsDeletedNotesAndFollowsMerges)
{
    const QUuid mergedAway = Uuid::random();
    auto survivor = library.bookmark({.title = QStringLiteral("Survivor")});
    survivor->setNoteMergedBookmarkIDs(QStringList{Uuid::text(mergedAway)});
    auto merged = BookmarkNote::make(Uuid::random(), survivor, QStringLiteral("merged quote"), std::nullopt, QString(),
                                     Date(1));
    // With the link gone, the note carries only the merged-away id. The survivor lists that id as
    // merged, so the search reports the survivor.
    merged->setBookmark(nullptr);
    merged->setBookmarkID(mergedAway);
    auto marked = library.bookmark({.title = QStringLiteral("Marked")});
    // Marked as deleted by a date but still stored, so the search has to leave it out itself.
    BookmarkNote::make(Uuid::random(), marked, QString(), QStringLiteral("deleted comment"), QString(), Date(1))
        ->setDeletedAt(Date(2));
    library.context.save();
    using List = QList<std::shared_ptr<Bookmark>>;
    EXPECT_EQ(repository.searchBookmarks({.text = QStringLiteral("merged"), .includeNotes = true}), List{survivor});
    EXPECT_EQ(repository.searchBookmarks({.text = QStringLiteral("deleted"), .includeNotes = true}), List{});
}

// Searches keep normalised texts between calls: every edit, saved or pending, of a field, a tag
// or a link shows in the next search, and a rolled-back edit goes away again.
TEST_F(SqliteBookmarkRepositoryTest, SearchFollowsEveryEditBetweenCalls)
{
    auto rust = storedTag(QStringLiteral("rust"));
    auto first = library.bookmark(
        {.title = QStringLiteral("Alpha"), .createdAt = Date(100), .tags = QList<std::shared_ptr<Tag>>{rust}});
    auto second = library.bookmark({.title = QStringLiteral("Beta"), .createdAt = Date(200)});
    library.context.save();
    using List = QList<std::shared_ptr<Bookmark>>;
    const auto byText
        = [&](const char* text) { return repository.searchBookmarks(QString::fromUtf8(text), std::nullopt); };
    const auto byTag
        = [&](const char* tag) { return repository.searchBookmarks(std::nullopt, QString::fromUtf8(tag)); };
    // These first searches make the repository build its kept texts, so each later check runs
    // against something that could be outdated.
    ASSERT_EQ(byText("alpha"), List{first});
    ASSERT_EQ(byTag("rust"), List{first});

    // Pending edits: a retitled bookmark, a renamed tag, a tag moved to another bookmark.
    first->setTitle(QStringLiteral("Ｇａｍｍａ"));  // NFKC folds the full-width letters
    EXPECT_EQ(byText("alpha"), List{});
    EXPECT_EQ(byText("gamma"), List{first});
    // Changes what the bookmark matches without touching the bookmark itself: its title and links
    // stay the same.
    rust->setName(QStringLiteral("zig"));
    EXPECT_EQ(byTag("rust"), List{});
    EXPECT_EQ(byText("zig"), List{first});
    // Moving the tag changes two bookmarks; the first must stop matching and the second must
    // start.
    first->setTags(QList<std::shared_ptr<Tag>>{});
    second->setTags(QList<std::shared_ptr<Tag>>{rust});
    EXPECT_EQ(byTag("zig"), List{second});
    EXPECT_EQ(byText("zig"), List{second});

    // A new tag not saved yet, and a deleted one.
    auto extra = storedTag(QStringLiteral("extra"), {QStringLiteral("more")});
    // The tag is found by a prefix of its alias, mor for more, while both the tag and its link are
    // still pending.
    first->setTags(QList<std::shared_ptr<Tag>>{extra});
    EXPECT_EQ(byTag("mor"), List{first});
    // The second bookmark was linked to this tag, and a pending deletion is enough to end the
    // match.
    library.context.deleteRecord(rust);
    EXPECT_EQ(byTag("zig"), List{});

    // All of it rolled back: the stored state again.
    library.context.rollback();
    EXPECT_EQ(byText("alpha"), List{first});
    EXPECT_EQ(byTag("rust"), List{first});
    EXPECT_EQ(byTag("mor"), List{});

    // Saved by another context of the store.
    {
        // Edits separate record objects of its own, so this context learns of the new title only
        // by going back to the store.
        ModelContext other(library.controller.container());
        for (const auto& bookmark : other.fetch<Bookmark>())
            if (bookmark->title() == QStringLiteral("Beta"))
                bookmark->setTitle(QStringLiteral("Delta"));
        other.save();
    }
    EXPECT_EQ(byText("delta"), List{second});
    EXPECT_EQ(byText("beta"), List{});
}

// What another context saves (a note's comment, a tag's name, a bookmark's tags) shows in the
// next search of this one, whose kept texts and tag links were read before.
TEST_F(SqliteBookmarkRepositoryTest, SearchFollowsNotesAndTagsSavedElsewhere)
{
    auto rust = storedTag(QStringLiteral("rust"));
    auto noted = library.bookmark({.title = QStringLiteral("Noted"), .tags = QList<std::shared_ptr<Tag>>{rust}});
    BookmarkNote::make(Uuid::random(), noted, QStringLiteral("first quote"), std::nullopt, QString(), Date(1));
    library.context.save();
    using List = QList<std::shared_ptr<Bookmark>>;
    // Searches text with notes included, so one call covers titles, tags, quotes and comments.
    const auto inNotes = [&](const char* text) {
        return repository.searchBookmarks({.text = QString::fromUtf8(text), .includeNotes = true});
    };
    const auto byTag = [&](const char* tag) { return repository.searchBookmarks({.tags = {QString::fromUtf8(tag)}}); };
    // Fills what is kept for notes, tag texts and tag links before anything changes elsewhere.
    ASSERT_EQ(inNotes("first"), List{noted});
    ASSERT_EQ(inNotes("rust"), List{noted});
    ASSERT_EQ(byTag("rust"), List{noted});

    // Each call opens a new context, so every edit starts from what is stored and is saved before
    // the next search.
    const auto savedElsewhere = [&](const std::function<void(ModelContext&)>& edit) {
        ModelContext other(library.controller.container());
        edit(other);
        other.save();
    };
    savedElsewhere([](ModelContext& other) {
        // The library holds exactly one note and one tag, so index 0 is sure to be the right
        // record.
        other.fetch<BookmarkNote>()[0]->setCommentText(QStringLiteral("Second Thought"));
        other.fetch<Tag>()[0]->setName(QStringLiteral("zig"));
    });
    EXPECT_EQ(inNotes("second thought"), List{noted});
    // Only the comment was edited; refreshing the note must not lose its quote.
    EXPECT_EQ(inNotes("first"), List{noted});
    EXPECT_EQ(inNotes("rust"), List{});
    EXPECT_EQ(byTag("rust"), List{});
    EXPECT_EQ(byTag("zig"), List{noted});

    // Only the link goes: the tag zig still exists, so a match now would come from outdated links.
    savedElsewhere([](ModelContext& other) { other.fetch<Bookmark>()[0]->setTags(QList<std::shared_ptr<Tag>>{}); });
    EXPECT_EQ(byTag("zig"), List{});
    EXPECT_EQ(inNotes("zig"), List{});
}

// The bookmarks of one URL identity are those of the listing whose link normalises to it, in
// listing order, through edited links, pending inserts and deletes, and links another context
// saved since the last read.
TEST_F(SqliteBookmarkRepositoryTest, URLIdentityLookupIsTheListingFilteredByNormalisedLinks)
{
    using List = QList<std::shared_ptr<Bookmark>>;
    // The lookup takes a normalised key, so the link goes through the same normalisation as the
    // bookmarks' own links.
    const QString article = BookmarkURLIdentity::normalize(QStringLiteral("https://news.example/a"));
    auto plain = library.bookmark({.urlString = QStringLiteral("https://news.example/a"), .createdAt = Date(10)});
    // Differs from the plain link in the case of scheme and host, a trailing slash, a tracking
    // parameter and a fragment, and must still give the same key.
    auto tracked = library.bookmark(
        {.urlString = QStringLiteral("HTTPS://News.example/a/?utm_source=feed#top"), .createdAt = Date(30)});
    auto other = library.bookmark({.urlString = QStringLiteral("https://news.example/b"), .createdAt = Date(20)});
    auto edited = library.bookmark({.urlString = QStringLiteral("https://news.example/c"), .createdAt = Date(40)});
    auto deleted = library.bookmark({.urlString = QStringLiteral("https://news.example/a"), .createdAt = Date(50)});
    auto elsewhere = library.bookmark({.urlString = QStringLiteral("https://news.example/d"), .createdAt = Date(60)});
    library.context.save();
    // The slow reference answer: the whole listing, filtered link by link.
    const auto filtered = [&](const QString& key) {
        List list;
        for (const auto& bookmark : repository.fetchBookmarks())
            if (BookmarkURLIdentity::normalize(bookmark->urlString()) == key)
                list.append(bookmark);
        return list;
    };
    // Newest first: 50, 30 and 10.
    EXPECT_EQ(repository.bookmarksWithURLIdentity(article), (List{deleted, tracked, plain}));

    // An empty query is dropped by the normalisation, so this bookmark joins the article while its
    // edit is pending.
    edited->setUrlString(QStringLiteral("https://news.example/a?"));
    library.context.deleteRecord(deleted);
    // A pending insert with spaces around the link still matches. Created at 5, it comes last.
    auto pending = library.bookmark({.urlString = QStringLiteral(" https://news.example/a "), .createdAt = Date(5)});
    // This bookmark leaves the article and, with the slash dropped, joins the bookmarks for the b
    // link.
    plain->setUrlString(QStringLiteral("https://news.example/b/"));
    {
        ModelContext second(library.controller.container());
        for (const auto& bookmark : second.fetch<Bookmark>())
            if (bookmark->id() == elsewhere->id())
                bookmark->setUrlString(QStringLiteral("https://news.example/a#later"));
        second.save();
    }
    // Created at 60, 40, 30 and 5. No listing has run since the other context saved, so the lookup
    // itself must notice the new link.
    EXPECT_EQ(repository.bookmarksWithURLIdentity(article), (List{elsewhere, edited, tracked, pending}));
    // The article again, then the key that plain has moved to, then one that no bookmark has, for
    // which both sides are empty.
    for (const QString& key : {article, BookmarkURLIdentity::normalize(QStringLiteral("https://news.example/b")),
                               QStringLiteral("https://news.example/none")})
        EXPECT_EQ(repository.bookmarksWithURLIdentity(key), filtered(key)) << key.toStdString();
}

}  // namespace
}  // namespace pellora
