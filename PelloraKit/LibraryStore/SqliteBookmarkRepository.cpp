/*
 * Reads and changes the library's bookmarks, tags, notes and activity events through one
 * ModelContext, on the main thread. Changes are staged in the context and then written by
 * saveContext; a failed change is rolled back, so it leaves nothing half done for the next save.
 * Before a bookmark is changed or deleted, its activity is recorded first from the stored values
 * and then from the current ones, so a read time about to be overwritten still gets its event.
 * Kept normalised texts and the tag and note indexes are shared between calls and rebuilt when
 * their sources change.
 */
#include "PelloraKit/LibraryStore/SqliteBookmarkRepository.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "PelloraKit/LibraryServices/BookmarkNoteService.h"
#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"
#include "PelloraKit/LibraryStore/CategoryAssignmentPolicy.h"
#include "PelloraKit/LibraryStore/RepositoryError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QSet>
#include <QUrl>
#include <algorithm>
#include <span>

namespace pellora {

namespace {

using BookmarkList = QList<std::shared_ptr<Bookmark>>;
using TagList = QList<std::shared_ptr<Tag>>;

// Up to this many bookmarks, recordActivity reads each one's events rather than all of them.
constexpr qsizetype eventsReadPerBookmark = 4;

// Events that agree in these three fields stand for the same happening; activityRecords groups by
// this key and picks one event from each group.
struct ActivityTimestampKey {
    QUuid bookmarkID;
    QString kind;
    Date timestamp;
    friend bool operator==(const ActivityTimestampKey&, const ActivityTimestampKey&) = default;
};

// Must mix in only what operator== compares, so that equal keys get equal hashes.
size_t qHash(const ActivityTimestampKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.bookmarkID, key.kind, key.timestamp.secondsSinceReferenceDate);
}

// Runs the body and returns its result; on an exception it rolls the context back and rethrows.
// The rollback is the whole context's, so changes staged before the body started are dropped as
// well.
template <class Body>
auto rollingBackOnFailure(ModelContext& context, Body&& body)
{
    try {
        return body();
    } catch (...) {
        context.rollback();
        throw;
    }
}

// A tag whose bookmark list is absent counts as having none, which puts it last when
// resolveTagsWithoutSaving ranks tags.
qsizetype bookmarkCount(const Tag& tag)
{
    const auto bookmarks = tag.bookmarks();
    return bookmarks ? bookmarks->size() : 0;
}

QStringList nameAndAliases(const Tag& tag)
{
    return QStringList{tag.name()} + tag.aliases().value_or(QStringList());
}

bool intersects(const QSet<TextKey>& a, const QSet<TextKey>& b)
{
    return a.intersects(b);
}

// Newest arrival first, then newest creation, otherwise in store order; the times are read once
// per bookmark rather than in every comparison.
BookmarkList newestFirst(QList<std::shared_ptr<Record>> records)
{
    struct Keyed {
        Date time;
        Date createdAt;
        std::shared_ptr<Bookmark> bookmark;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(records.size()));
    for (auto& record : records) {
        auto bookmark = std::static_pointer_cast<Bookmark>(std::move(record));
        const Date createdAt = bookmark->createdAt();
        // A braced list is evaluated left to right, so arrivedAt is read before the pointer is
        // moved out. A bookmark without an arrival time sorts by its creation time.
        keyed.push_back({bookmark->arrivedAt().value_or(createdAt), createdAt, std::move(bookmark)});
    }
    records.clear();
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.time != b.time)
            return b.time < a.time;
        // Of two bookmarks that both arrived at 100, the one created at 90 comes before the one
        // created at 80.
        return b.createdAt < a.createdAt;
    });
    BookmarkList bookmarks;
    bookmarks.reserve(qsizetype(keyed.size()));
    for (Keyed& entry : keyed)
        bookmarks.append(std::move(entry.bookmark));
    return bookmarks;
}

}  // namespace

// The context and the clock are kept as pointers and must outlive the repository. Functions left
// unset are filled in here, so later code calls them without checking.
SqliteBookmarkRepository::SqliteBookmarkRepository(ModelContext& context, const Clock& clock, Dependencies dependencies,
                                                   TestSeams seams)
    : context_(&context), clock_(&clock), dependencies_(std::move(dependencies)), seams_(std::move(seams)),
      searchTexts_(std::make_shared<BookmarkSearchTexts>())
{
    requireMainThread("SqliteBookmarkRepository()");
    // Captures the context pointer and not this, so the function does not depend on where the
    // repository object lives.
    if (!dependencies_.saveModelContext)
        dependencies_.saveModelContext = [context = context_] { context->save(); };
    if (!dependencies_.activityCalendar)
        dependencies_.activityCalendar = [] { return TimeZone::system(); };
    if (!seams_.didStageAIReplacementTag)
        seams_.didStageAIReplacementTag = [](const QString&) {};
    if (!seams_.willCommitAIReplacement)
        seams_.willCommitAIReplacement = [] {};
}

void SqliteBookmarkRepository::saveContext()
{
    dependencies_.saveModelContext();
}

// Writes everything pending in the context. Unlike the overload for one bookmark, it records no
// activity and does not roll back on failure; the caller can do that with rollback().
void SqliteBookmarkRepository::save()
{
    requireMainThread("SqliteBookmarkRepository::save");
    saveContext();
}

void SqliteBookmarkRepository::rollback()
{
    requireMainThread("SqliteBookmarkRepository::rollback");
    context_->rollback();
}

BookmarkList SqliteBookmarkRepository::fetchBookmarks()
{
    requireMainThread("SqliteBookmarkRepository::fetchBookmarks");
    return newestFirst(context_->fetch(Bookmark::recordType()));
}

std::shared_ptr<Bookmark> SqliteBookmarkRepository::bookmark(const QUuid& id)
{
    requireMainThread("SqliteBookmarkRepository::bookmark");
    // The first of the listing's bookmarks with this id: only those are read and ordered.
    const BookmarkList candidates
        = newestFirst(context_->fetchMatching(Bookmark::recordType(), Bookmark::idFieldIndex(), id));
    // More than one row may carry the id; the first in listing order is returned, and null when
    // there is none.
    return candidates.isEmpty() ? nullptr : candidates.front();
}

BookmarkList SqliteBookmarkRepository::bookmarksWithURLIdentity(const QString& key)
{
    requireMainThread("SqliteBookmarkRepository::bookmarksWithURLIdentity");
    // The records in store order, the matches then ordered as the listing orders them. The
    // context keeps the stored rows by their URL identity while it knows them to be current.
    const auto identity = [texts = searchTexts_](const Record& record) {
        return texts->urlIdentity(static_cast<const Bookmark&>(record));
    };
    return newestFirst(context_->fetchWhereKey(Bookmark::recordType(), searchTexts_.get(), identity, key));
}

void SqliteBookmarkRepository::save(const std::shared_ptr<Bookmark>& bookmark)
{
    requireMainThread("SqliteBookmarkRepository::save");
    rollingBackOnFailure(*context_, [&] {
        // Stored values go first, as inferred events, then the object's present ones as recorded
        // events. If the store has a read time of 50 and the object now says 70, both reads end up
        // with an event. The stored state must be looked at before the save below replaces it.
        recordStoredActivity(bookmark);
        recordActivity({bookmark}, false);
        // A bookmark that belongs to no context yet is new and has to be inserted; one that has a
        // context is already tracked.
        if (!bookmark->modelContext())
            context_->insert(bookmark);
        bookmark->setUpdatedAt(clock_->now());
        saveContext();
    });
    // Set only after the save went through. A rollback also drops the staged events, so after a
    // failure the next call must go over the whole store again.
    didBootstrapActivity_ = true;
}

void SqliteBookmarkRepository::deleteBookmark(const std::shared_ptr<Bookmark>& bookmark)
{
    requireMainThread("SqliteBookmarkRepository::deleteBookmark");
    // Runs before anything is staged and outside the rollback, so the callback has been told of
    // the deletion even when the deletion then fails.
    if (willDelete)
        willDelete(bookmark->id());
    rollingBackOnFailure(*context_, [&] {
        recordStoredActivity(bookmark);
        recordActivity({bookmark}, false);
        // The ids in noteMergedBookmarkIDs count as owners too, so the notes of those bookmarks go
        // along with this one. Text that does not parse as an id is skipped.
        QSet<QUuid> owners{bookmark->id()};
        for (const QString& merged : bookmark->noteMergedBookmarkIDs().value_or(QStringList()))
            if (const auto id = Uuid::parse(merged))
                owners.insert(*id);
        // The notes of those owners in fetch order, as a pass over every note finds them.
        QList<std::pair<qsizetype, std::shared_ptr<BookmarkNote>>> doomed;
        const NoteOwners& byOwner = noteOwners(context_->fetch<BookmarkNote>());
        for (const QUuid& owner : std::as_const(owners))
            doomed += byOwner.byOwner.value(owner);
        // The notes were gathered owner by owner, so they are put back in fetch order. With places
        // 0 and 4 from one owner and 2 from another, the deletions run 0, 2, 4.
        std::sort(doomed.begin(), doomed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [place, note] : std::as_const(doomed))
            context_->deleteRecord(note);
        context_->deleteRecord(bookmark);
        saveContext();
    });
    didBootstrapActivity_ = true;
}

// Groups the notes by the id of their owning bookmark, each with its place in the fetched list,
// and keeps the groups between calls. They are reused while no note and no bookmark id has
// changed. The argument must be the full list of notes, because a reused index does not look at
// it. The returned reference is to the member, so the next rebuild changes what it shows.
const SqliteBookmarkRepository::NoteOwners& SqliteBookmarkRepository::noteOwners(
    const QList<std::shared_ptr<BookmarkNote>>& notes)
{
    const quint64 noteChanges = BookmarkNote::recordType().changeCount();
    const quint64 idChanges = Bookmark::recordType().changeCount(Bookmark::idFieldIndex());
    if (noteOwners_.made && noteOwners_.noteChanges == noteChanges && noteOwners_.bookmarkIDChanges == idChanges)
        return noteOwners_;
    noteOwners_.byOwner.clear();
    for (qsizetype place = 0; place < notes.size(); ++place) {
        const auto& note = notes[place];
        const auto owner = note->bookmark();
        // The linked bookmark's id wins; the note's own bookmarkID serves only when the link is
        // empty.
        noteOwners_.byOwner[owner ? owner->id() : note->bookmarkID()].append({place, note});
    }
    // Reading the owners may read bookmarks, which changes no note and no id.
    noteOwners_.noteChanges = BookmarkNote::recordType().changeCount();
    noteOwners_.bookmarkIDChanges = Bookmark::recordType().changeCount(Bookmark::idFieldIndex());
    noteOwners_.made = true;
    return noteOwners_;
}

// Takes the object's values as they are now, with edits that have not been saved.
SqliteBookmarkRepository::ActivitySubject SqliteBookmarkRepository::ActivitySubject::current(const Bookmark& bookmark)
{
    return {bookmark.id(), bookmark.createdAt(), bookmark.readAt(), bookmark.createdTimeZoneIdentifier()};
}

// Takes the last saved values of the same four fields, so unsaved edits on the object do not show.
// This is how a read time survives being overwritten on the object before save is called.
SqliteBookmarkRepository::ActivitySubject SqliteBookmarkRepository::ActivitySubject::stored(const Bookmark& bookmark,
                                                                                            const ModelContext& context)
{
    return {context.readSaved<QUuid>(bookmark, Bookmark::idFieldIndex()),
            context.readSaved<Date>(bookmark, Bookmark::createdAtFieldIndex()),
            context.readSaved<std::optional<Date>>(bookmark, Bookmark::readAtFieldIndex()),
            context.readSaved<std::optional<QString>>(bookmark, Bookmark::createdTimeZoneIdentifierFieldIndex())};
}

// Takes the subjects from the objects' present values. For objects read through a fresh context
// those are the stored values, which recordStoredActivity relies on.
bool SqliteBookmarkRepository::recordActivity(const BookmarkList& bookmarks, bool inferred)
{
    QList<ActivitySubject> subjects;
    subjects.reserve(bookmarks.size());
    for (const auto& bookmark : bookmarks)
        subjects.append(ActivitySubject::current(*bookmark));
    return recordActivity(subjects, inferred);
}

// Stages an event for each added or read time that has none yet and tells whether it staged one;
// saving is left to the caller. An added event is made once per bookmark whatever its time, a read
// event once per capture time. A bookmark with a read event at 50 whose readAt becomes 70 gets a
// second read event, while a changed createdAt adds nothing once an added event exists.
bool SqliteBookmarkRepository::recordActivity(const QList<ActivitySubject>& subjects, bool inferred)
{
    // Only the events of these bookmarks are looked at: for a few bookmarks, only theirs are read.
    // Only two kinds are ever looked up: whether a bookmark has an added event, and the capture
    // times of its read events. One entry per bookmark with events: a table per bookmark, made
    // for every bookmark asked about, or one by bookmark and raw kind, cost more than the rest of
    // a first save.
    struct Recorded {
        bool added = false;
        QList<Date> reads;
    };
    QHash<QUuid, Recorded> index;
    const QString addedRaw = toRaw(ActivityKind::added), readRaw = toRaw(ActivityKind::read);
    const auto add = [&](const QList<std::shared_ptr<BookmarkActivityEvent>>& events) {
        index.reserve(index.size() + events.size());
        for (const auto& event : events) {
            const QString kind = event->kindRaw();
            if (kind == addedRaw)
                index[event->bookmarkID()].added = true;
            else if (kind == readRaw)
                index[event->bookmarkID()].reads.append(event->capturedAt());
        }
    };
    // Up to four subjects cost one matching fetch per distinct id; a fifth switches to a single
    // fetch of all events. The set keeps a repeated bookmark from being fetched twice and its
    // reads from being listed twice.
    if (subjects.size() <= eventsReadPerBookmark) {
        QSet<QUuid> read;
        for (const ActivitySubject& subject : subjects)
            if (!read.contains(subject.id)) {
                read.insert(subject.id);
                add(context_->fetchMatching<BookmarkActivityEvent>(BookmarkActivityEvent::bookmarkIDFieldIndex(),
                                                                   subject.id));
            }
    } else {
        add(context_->fetch<BookmarkActivityEvent>());
    }
    // Asked when an event is first made: most saves find their events recorded already.
    std::optional<TimeZone> calendar;

    bool inserted = false;
    for (const ActivitySubject& subject : subjects) {
        const std::pair<ActivityKind, Date> candidates[]
            = {{ActivityKind::added, subject.createdAt}, {ActivityKind::read, subject.readAt.value_or(Date())}};
        // Without a read time the second candidate holds only a default Date; the span then has
        // length 1, so that filler is not reached.
        for (const auto& [kind, time] : std::span(candidates, subject.readAt ? 2 : 1)) {
            // Looked up again for each candidate, because adding to the index below can rehash it
            // and invalidate an earlier iterator.
            if (const auto existing = index.constFind(subject.id); existing != index.constEnd()) {
                if (kind == ActivityKind::added && existing->added)
                    continue;
                if (kind == ActivityKind::read && existing->reads.contains(time))
                    continue;
            }
            if (!calendar)
                calendar = dependencies_.activityCalendar();
            // An added event takes its day from the zone the bookmark was created in, if that zone
            // is stored and recognised; otherwise, and for reads, the current calendar zone
            // decides. A bookmark made at 23:30 in its own zone keeps that day even where the
            // current zone is already past midnight.
            TimeZone zone = *calendar;
            if (kind == ActivityKind::added)
                if (const auto& identifier = subject.createdTimeZoneIdentifier)
                    if (const auto created = TimeZone::fromIdentifier(*identifier))
                        zone = *created;
            auto event = BookmarkActivityEvent::make(subject.id, kind, ActivityRecord::dayKey(time, zone), time);
            event->setIsInferred(inferred);
            context_->insert(event);
            // The new event enters the index at once, so a second subject for the same bookmark in
            // this list does not stage it again.
            Recorded& recorded = index[subject.id];
            if (kind == ActivityKind::added)
                recorded.added = true;
            else
                recorded.reads.append(time);
            inserted = true;
        }
    }
    return inserted;
}

// Stages inferred events for what the store holds, before a change can overwrite it. Until
// didBootstrapActivity_ is set it covers all stored bookmarks, afterwards just those with this
// bookmark's id.
void SqliteBookmarkRepository::recordStoredActivity(const std::shared_ptr<Bookmark>& bookmark)
{
    // While this context's last read of the bookmarks is what the store holds, its objects' saved
    // values are the stored rows: nothing need be read. Otherwise a fresh context, which holds no
    // pending changes, reads the stored state.
    const RecordType& type = Bookmark::recordType();
    if (const auto stored = didBootstrapActivity_
            ? context_->currentStoredMatching(type, Bookmark::idFieldIndex(), bookmark->id())
            : context_->currentStoredRecords(type)) {
        QList<ActivitySubject> subjects;
        subjects.reserve(stored->size());
        for (const auto& record : *stored)
            subjects.append(ActivitySubject::stored(static_cast<const Bookmark&>(*record), *context_));
        recordActivity(subjects, true);
        return;
    }
    // The fresh context is only read from. The events are still staged in context_, so they are
    // saved or rolled back together with the caller's change.
    ModelContext fresh(context_->container());
    if (!didBootstrapActivity_)
        recordActivity(fresh.fetch<Bookmark>(), true);
    else
        recordActivity(fresh.fetchMatching<Bookmark>(Bookmark::idFieldIndex(), bookmark->id()), true);
}

// Returns the distinct activities sorted by day, then raw kind, then bookmark id. It can write:
// events missing for the listed bookmarks are staged as inferred and saved first, so the fetch
// that follows includes them.
QList<ActivityRecord> SqliteBookmarkRepository::activityRecords()
{
    requireMainThread("SqliteBookmarkRepository::activityRecords");
    rollingBackOnFailure(*context_, [&] {
        if (recordActivity(fetchBookmarks(), true))
            saveContext();
    });
    didBootstrapActivity_ = true;
    const auto events = rollingBackOnFailure(*context_, [&] { return context_->fetch<BookmarkActivityEvent>(); });

    // Keeps the keys in the order first met, since a QHash is walked in no fixed order and the
    // first of several equal records is the one kept.
    QList<ActivityTimestampKey> order;
    QHash<ActivityTimestampKey, QList<std::shared_ptr<BookmarkActivityEvent>>> groups;
    for (const auto& event : events) {
        const ActivityTimestampKey key{event->bookmarkID(), event->kindRaw(), event->capturedAt()};
        auto& group = groups[key];
        if (group.isEmpty())
            order.append(key);
        group.append(event);
    }
    QSet<ActivityRecord> seen;
    QList<ActivityRecord> records;
    for (const auto& key : order) {
        const auto& group = groups[key];
        // A recorded event outranks inferred ones, and among those left the earliest day wins, the
        // first met on a tie. With an inferred event on the 3rd and recorded ones on the 4th and
        // 5th, the one on the 4th is chosen.
        const bool anyRecorded
            = std::any_of(group.begin(), group.end(), [](const auto& e) { return !e->isInferred(); });
        std::shared_ptr<BookmarkActivityEvent> chosen;
        for (const auto& event : group)
            if ((!anyRecorded || !event->isInferred()) && (!chosen || event->day() < chosen->day()))
                chosen = event;
        // Chosen is set by now: a group has at least one event, and if one is recorded it passes
        // the filter. Events that give no record are left out, and equal records from different
        // capture times collapse into one.
        if (const auto record = chosen->activityRecord(); record && !seen.contains(*record)) {
            seen.insert(*record);
            records.append(*record);
        }
    }
    std::sort(records.begin(), records.end(), [](const ActivityRecord& a, const ActivityRecord& b) {
        if (a.day != b.day)
            return a.day < b.day;
        if (a.kind != b.kind)
            return toRaw(a.kind) < toRaw(b.kind);
        return Uuid::text(a.bookmarkID) < Uuid::text(b.bookmarkID);
    });
    return records;
}

QSet<TextKey> SqliteBookmarkRepository::normalizedKeys(const Tag& tag)
{
    // Tag::normalizedKeys, kept for the tag: not normalised again on every call.
    return searchTexts_->tagTexts(tag).keySet;
}

// Maps each key to the places, in the given list, of the tags that have it. Places are positions,
// so they hold only for a list in the same order as this one. A rebuild is avoided when the names
// and aliases are unchanged, or when they changed but gave the same keys.
const SqliteBookmarkRepository::TagKeyIndex& SqliteBookmarkRepository::tagKeyIndex(const TagList& tags)
{
    // A tag's keys are made from its name and aliases alone.
    const auto sameSource = [](const std::shared_ptr<Tag>& tag, const TagKeyIndex::Source& source) {
        return tag->name() == source.name && tag->aliases() == source.aliases;
    };
    if (tagKeyIndex_.sources.size() == tags.size()
        && std::equal(tags.begin(), tags.end(), tagKeyIndex_.sources.begin(), sameSource))
        return tagKeyIndex_;
    tagKeyIndex_.sources.clear();
    tagKeyIndex_.sources.reserve(tags.size());
    for (const auto& tag : tags)
        tagKeyIndex_.sources.append({tag->name(), tag->aliases()});
    // The kept key sets are shared with the index while a tag's texts stay as they were, so most
    // comparisons end at the shared data.
    QList<QSet<TextKey>> keys;
    keys.reserve(tags.size());
    for (const auto& tag : tags)
        keys.append(normalizedKeys(*tag));
    // A changed name or alias can leave the key sets equal, and then the places still hold. The
    // sources were already renewed above, so the next call with these tags ends at the first
    // check.
    if (keys == tagKeyIndex_.keys)
        return tagKeyIndex_;
    tagKeyIndex_.places.clear();
    for (qsizetype place = 0; place < keys.size(); ++place)
        for (const TextKey& key : std::as_const(keys[place]))
            tagKeyIndex_.places[key].append(place);
    tagKeyIndex_.keys = std::move(keys);
    return tagKeyIndex_;
}

// Turns the requests into tags by joining whatever shares a key, directly or through a chain. Each
// group ends as one tag: a new one, also added to stagedTags, or the highest-ranked existing one,
// which absorbs the others. The result therefore has one entry per group and not per request:
// requests with keys a and b give a single tag if an existing tag has both.
TagList SqliteBookmarkRepository::resolveTagsWithoutSaving(const QList<TagResolutionRequest>& requests,
                                                           TagList& stagedTags)
{
    struct Prepared {
        // Points into the caller's list, which must stay unchanged during the call.
        const TagResolutionRequest* request;
        QString name;
        QSet<TextKey> keys;
    };
    QList<Prepared> prepared;
    for (const auto& request : requests) {
        Prepared p{&request, TagName::normalize(request.name), {}};
        // All names are checked before the first tag is changed, so this throw leaves the tags
        // untouched; resolveTags counts on that. An alias that normalises to nothing is merely
        // skipped.
        if (p.name.isEmpty())
            throw RepositoryError::emptyTagName();
        p.keys.insert(TextKey(p.name));
        for (const QString& alias : request.aliases)
            if (const QString key = TagName::normalize(alias); !key.isEmpty())
                p.keys.insert(TextKey(key));
        prepared.append(std::move(p));
    }

    // The tags by their keys: a pass takes the tags not yet taken that share a key with the group,
    // in fetch order, without comparing the group with every tag. A pass changes no tag.
    const TagList tags = context_->fetch<Tag>();
    // A copy, so the places and keys used below stay as they are whatever happens to the member.
    const TagKeyIndex index = tagKeyIndex(tags);
    QList<bool> taken(tags.size(), false);
    QList<int> pending;
    for (int i = 0; i < prepared.size(); ++i)
        pending.append(i);

    TagList result;
    while (!pending.isEmpty()) {
        // The first pending request starts the group. It shares its own keys, so the first pass
        // takes it out of pending and the outer loop is sure to end.
        QSet<TextKey> groupKeys = prepared[pending.front()].keys;
        QList<int> groupRequests;
        TagList groupTags;
        // Repeats until a pass takes neither a request nor a tag. Given requests {a} and {c} and
        // tags {a,b} and {b,c}, the first pass takes request a and the first tag, the second the
        // other tag by way of b, the third request c, and the fourth finds nothing and stops. One
        // pass would leave c in a group of its own.
        for (bool tookAny = true; tookAny;) {
            tookAny = false;
            // A snapshot, so keys gained from a request in this pass are tried against other
            // requests in the next one.
            const QSet<TextKey> requestPassKeys = groupKeys;
            QList<int> stillPending;
            for (int position : pending) {
                if (intersects(prepared[position].keys, requestPassKeys)) {
                    groupRequests.append(position);
                    groupKeys |= prepared[position].keys;
                    tookAny = true;
                } else {
                    stillPending.append(position);
                }
            }
            pending = stillPending;
            // Collected first and added afterwards, because groupKeys must not grow while it is
            // being walked. Marking a place as taken keeps a tag that shares several keys from
            // being listed twice, and from joining a later group.
            QList<qsizetype> matched;
            for (const TextKey& key : std::as_const(groupKeys))
                for (const qsizetype place : index.places.value(key))
                    if (!taken[place]) {
                        taken[place] = true;
                        matched.append(place);
                    }
            std::sort(matched.begin(), matched.end());
            for (const qsizetype place : std::as_const(matched)) {
                groupTags.append(tags[place]);
                groupKeys |= index.keys[place];
                tookAny = true;
            }
        }

        QStringList requestTexts;
        for (int position : groupRequests)
            requestTexts += QStringList{prepared[position].request->name} + prepared[position].request->aliases;

        if (groupTags.isEmpty()) {
            // No existing tag shares a key, so the group's first request names the new tag, in
            // normalised form. The texts of all its requests are passed on as they were written.
            // The entry in stagedTags lets applyAIReplacement remove the tag again on failure.
            auto tag = Tag::make(Uuid::random(), prepared[groupRequests.front()].name, requestTexts);
            context_->insert(tag);
            stagedTags.append(tag);
            result.append(tag);
            continue;
        }
        TagList ranked = groupTags;
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
            // The tag with the most bookmarks is kept. Equal counts are settled by the smaller id
            // text, so the choice does not depend on fetch order: among tags with 2, 5 and 5
            // bookmarks, one of the fives wins by its id.
            const qsizetype aCount = bookmarkCount(*a), bCount = bookmarkCount(*b);
            if (aCount != bCount)
                return aCount > bCount;
            return Uuid::text(a->id()) < Uuid::text(b->id());
        });
        const auto primary = ranked.front();
        // Gathered before setName below, so the primary's name as it was spelled until now is
        // still among the texts given to mergeAliases.
        QStringList tagTexts;
        for (const auto& tag : groupTags)
            tagTexts += nameAndAliases(*tag);
        primary->setName(TagName::normalize(primary->name()));
        primary->mergeAliases(tagTexts + requestTexts);
        for (const auto& duplicate : groupTags) {
            if (duplicate == primary)
                continue;
            // The bookmarks must move before the duplicate is deleted, or they would lose the tag
            // with it.
            TagCollection::moveBookmarks(*duplicate, primary);
            context_->deleteRecord(duplicate);
        }
        result.append(primary);
    }
    return result;
}

std::shared_ptr<Tag> SqliteBookmarkRepository::resolveTag(const QString& name)
{
    requireMainThread("SqliteBookmarkRepository::resolveTag");
    return resolveTag(name, {});
}

std::shared_ptr<Tag> SqliteBookmarkRepository::resolveTag(const QString& name, const QStringList& aliases)
{
    requireMainThread("SqliteBookmarkRepository::resolveTag");
    // A single request forms a single group and so yields one tag; an empty name has already
    // thrown inside resolveTags.
    const TagList tags = resolveTags({{name, aliases}});
    if (tags.isEmpty())
        throw RepositoryError::emptyTagName();
    return tags.front();
}

TagList SqliteBookmarkRepository::resolveTags(const QList<TagResolutionRequest>& requests)
{
    requireMainThread("SqliteBookmarkRepository::resolveTags");
    TagList created;
    // Resolution fails only before it changes anything, so its failure needs no rollback.
    const TagList tags = resolveTagsWithoutSaving(requests, created);
    // A failed save undoes new tags, merged aliases and moved bookmarks together, along with other
    // changes pending in the context.
    rollingBackOnFailure(*context_, [&] { saveContext(); });
    return tags;
}

// Replaces the bookmark's tldr and tags and, unless it was set by hand, its category, all in one
// save. The old values are read first; on failure the fields are put back and the context is
// rolled back, which also drops the staged events and tag merges. A stop request is looked at
// before the bookmark is changed and again on failure.
void SqliteBookmarkRepository::applyAIReplacement(const BookmarkAIReplacement& replacement,
                                                  const std::shared_ptr<Bookmark>& bookmark, std::stop_token stop)
{
    requireMainThread("SqliteBookmarkRepository::applyAIReplacement");
    const auto tldr = bookmark->tldr();
    const auto processingFailureRaw = bookmark->processingFailureRaw();
    const auto category = bookmark->category();
    const auto categoryID = bookmark->categoryID();
    const auto sourceRaw = bookmark->categoryAssignmentSourceRaw();
    const auto assignedAt = bookmark->categoryAssignmentUpdatedAt();
    const auto originID = bookmark->categoryAssignmentOriginBookmarkID();
    const auto tags = bookmark->tags();
    const auto updatedAt = bookmark->updatedAt();

    TagList staged;
    try {
        recordStoredActivity(bookmark);
        recordActivity({bookmark}, false);
        QList<TagResolutionRequest> requests;
        for (const QString& name : replacement.tagNames)
            requests.append({name, replacement.tagAliases.value(name)});
        const TagList resolved = resolveTagsWithoutSaving(requests, staged);
        // Called once per requested name after all tags are staged, so the count follows the
        // request even when several names ended up in one tag.
        for (const QString& name : replacement.tagNames)
            seams_.didStageAIReplacementTag(name);
        seams_.willCommitAIReplacement();
        // The last check before the bookmark itself is changed; from here to the save a stop
        // request no longer interrupts the replacement.
        checkCancellation(stop);

        bookmark->setTldr(replacement.tldr);
        bookmark->setProcessingFailure(std::nullopt);
        // A category assigned by hand stays. Otherwise the five assignment fields change together,
        // so source, time and origin match the category they describe.
        if (const auto& assigned = replacement.category;
            assigned && bookmark->categoryAssignmentSource() != CategoryAssignmentSource::manual) {
            bookmark->setCategoryID(CategoryAssignmentPolicy::specificCategoryID(assigned->id));
            bookmark->setCategory(CategoryAssignmentPolicy::specificCategoryName(assigned->name, assigned->id));
            bookmark->setCategoryAssignmentSourceRaw(toRaw(CategoryAssignmentSource::ai));
            bookmark->setCategoryAssignmentUpdatedAt(assigned->assignedAt);
            bookmark->setCategoryAssignmentOriginBookmarkID(assigned->originBookmarkID);
        }
        // Replaces the whole list, so earlier tags that were not resolved here are unlinked. With
        // no tag names the resolved list is empty and the bookmark ends up without tags.
        bookmark->setTags(resolved);
        bookmark->setUpdatedAt(clock_->now());
        rollingBackOnFailure(*context_, [&] { saveContext(); });
        didBootstrapActivity_ = true;
    } catch (...) {
        // A rollback does not reach a bookmark outside the context, so its fields are put back one
        // by one.
        bookmark->setTldr(tldr);
        bookmark->setProcessingFailureRaw(processingFailureRaw);
        bookmark->setCategory(category);
        bookmark->setCategoryID(categoryID);
        bookmark->setCategoryAssignmentSourceRaw(sourceRaw);
        bookmark->setCategoryAssignmentUpdatedAt(assignedAt);
        bookmark->setCategoryAssignmentOriginBookmarkID(originID);
        bookmark->setUpdatedAt(updatedAt);
        // A staged tag may already have left the context, since a failed save is rolled back
        // before the exception arrives here.
        for (const auto& tag : staged)
            if (tag->modelContext())
                context_->deleteRecord(tag);
        // The tag list goes back through the rollback: before it, a previous tag may still be
        // deleted (absorbed by a merge) and cannot be linked. Only a bookmark outside the
        // context keeps its list by hand.
        context_->rollback();
        if (!bookmark->modelContext())
            bookmark->setTags(tags);
        // If a stop was requested, the caller gets the cancellation instead of the error that led
        // here.
        checkCancellation(stop);
        throw;
    }
}

// Returns the bookmarks that pass all given filters, in listing order. The text may be found in
// the bookmark's own texts, in one of its live notes or in one of its tags. Text that normalises
// to nothing filters nothing, as if none had been given.
BookmarkList SqliteBookmarkRepository::searchBookmarks(const BookmarkQuery& query)
{
    requireMainThread("SqliteBookmarkRepository::searchBookmarks");
    BookmarkSearchTexts& texts = *searchTexts_;
    const BookmarkList listing = fetchBookmarks();
    const QString text = query.text ? texts.normalized(*query.text) : QString();
    QSet<QUuid> noteMatches;
    if (query.includeNotes && !text.isEmpty()) {
        // BookmarkNoteSnapshot::matches, through the kept normalised texts.
        const QString needle = texts.normalized(text);
        BookmarkNoteService::visitLiveNotes(*context_, false, [&](const BookmarkNote& note, const QUuid& bookmarkID) {
            // Only the bookmark's id is kept, so once one note matches, the bookmark's other notes
            // are not searched.
            if (!needle.isEmpty() && !noteMatches.contains(bookmarkID) && texts.noteContains(note, needle))
                noteMatches.insert(bookmarkID);
        });
    }
    // A filter matches as part of a tag's key, so net finds a tag with the key network. All
    // filters must be met, though not by the same tag, and a filter that normalises to nothing is
    // dropped.
    QStringList tagFilters;
    for (const QString& tag : query.tags)
        if (const QString filter = texts.normalized(tag); !filter.isEmpty())
            tagFilters.append(filter);
    const std::optional<QUuid> categoryFilter
        = query.category ? std::optional<QUuid>(BuiltInCategory::id(*query.category)) : std::nullopt;

    // Tags are matched from their side: the bookmarks of each tag that matches, instead of the
    // tags of each bookmark, so only matching tags have their links read. Both sides of a link
    // always agree, pending changes included. The tags are listed when the first bookmark needs
    // them, and each set is made then.
    std::optional<TagList> allTags;
    const auto taggedWhere = [&](const auto& matches) {
        if (!allTags)
            allTags = context_->fetch<Tag>();
        // Membership is by object address, so this relies on the context giving the same object
        // for a bookmark in the listing and behind a tag. The listing keeps its objects alive
        // meanwhile.
        QSet<const Bookmark*> tagged;
        for (const auto& tag : std::as_const(*allTags))
            if (matches(*tag))
                for (const auto& bookmark : tag->bookmarks().value_or(BookmarkList()))
                    tagged.insert(bookmark.get());
        return tagged;
    };
    std::optional<QList<QSet<const Bookmark*>>> taggedPerFilter;
    std::optional<QSet<const Bookmark*>> taggedWithText;
    const auto contains = [](const QStringList& fields, const QString& part) {
        return std::any_of(fields.begin(), fields.end(),
                           [&part](const QString& field) { return field.contains(part); });
    };

    BookmarkList found;
    for (const auto& bookmark : listing) {
        if (categoryFilter && CategoryAssignmentPolicy::resolvedCategoryID(bookmark->categoryID()) != *categoryFilter)
            continue;
        if (!tagFilters.isEmpty()) {
            // Built once, for the first bookmark that gets past the category check, with one set
            // per filter in the same order.
            if (!taggedPerFilter) {
                taggedPerFilter.emplace();
                for (const QString& filter : std::as_const(tagFilters))
                    taggedPerFilter->append(
                        taggedWhere([&](const Tag& tag) { return contains(texts.tagTexts(tag).keys, filter); }));
            }
            if (!std::all_of(taggedPerFilter->begin(), taggedPerFilter->end(),
                             [&](const QSet<const Bookmark*>& tagged) { return tagged.contains(bookmark.get()); }))
                continue;
        }
        // Both bounds are inclusive: with createdAfter 10 and createdBefore 20, bookmarks created
        // at exactly 10 or 20 stay in.
        if (query.createdAfter && bookmark->createdAt() < *query.createdAfter)
            continue;
        if (query.createdBefore && *query.createdBefore < bookmark->createdAt())
            continue;
        if (query.unreadOnly && bookmark->isRead())
            continue;
        // Tags are consulted last, for bookmarks whose notes and own texts both failed to match,
        // so a search answered by those alone does not read the tags' links here.
        if (!text.isEmpty() && !noteMatches.contains(bookmark->id()) && !texts.bookmarkContains(*bookmark, text)) {
            if (!taggedWithText)
                taggedWithText
                    = taggedWhere([&](const Tag& tag) { return contains(texts.tagTexts(tag).normalized, text); });
            if (!taggedWithText->contains(bookmark.get()))
                continue;
        }
        found.append(bookmark);
    }
    return found;
}

}  // namespace pellora
