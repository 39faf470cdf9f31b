/*
 * Carries out the merges of duplicate tags and bookmarks on live store objects. Each pass fetches
 * the objects, turns them into value records, lets the merge functions decide, and then finds the
 * live objects again by id to write the survivor and delete the rest. Tags are saved once for the
 * whole pass, bookmarks in one commit per group. Links and notes must move to the survivor before
 * the old owner is deleted, and the lookups must tolerate several objects with one id.
 */
#include "PelloraKit/StoreSync/SyncedDuplicateConsolidator.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "PelloraKit/StoreSync/SyncedBookmarkMerge.h"
#include "PelloraKit/StoreSync/SyncedTagMerge.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace pellora {

namespace {

using BookmarkList = QList<std::shared_ptr<Bookmark>>;
using NoteList = QList<std::shared_ptr<BookmarkNote>>;
using TagList = QList<std::shared_ptr<Tag>>;

// The store is scanned in fetch order and the first object with the id is taken.
template <class T>
std::shared_ptr<T> firstWithID(const QList<std::shared_ptr<T>>& objects, const QUuid& id)
{
    const auto found = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o->id() == id; });
    return found == objects.end() ? nullptr : *found;
}

// The first object with the id that is not already deleted: two duplicates sharing one id are
// listed twice and both go.
template <class T>
std::shared_ptr<T> firstLiveWithID(const QList<std::shared_ptr<T>>& objects, const QUuid& id)
{
    const auto found
        = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o->id() == id && !o->isDeleted(); });
    return found == objects.end() ? nullptr : *found;
}

// Two objects may share an id; the survivor's own id is never a member to delete.
QList<QUuid> discardedOtherThanSurvivor(const QList<QUuid>& discarded, const QUuid& survivingID)
{
    QList<QUuid> kept;
    // With survivor A, [B, A, C] becomes [B, C]. A repeated id stays repeated, since each listing
    // stands for one object to delete.
    for (const QUuid& id : discarded)
        if (id != survivingID)
            kept.append(id);
    return kept;
}

// The fetched bookmarks by id, each with its place in the fetch, so that a group looks its
// members up instead of scanning the whole fetch.
class FetchedBookmarks {
public:
    explicit FetchedBookmarks(const BookmarkList& bookmarks)
    {
        byID_.reserve(bookmarks.size());
        // Positions rise as entries are appended, so the entries of one id are already in fetch
        // order; first and firstLive rely on that.
        for (qsizetype position = 0; position < bookmarks.size(); ++position)
            byID_[bookmarks[position]->id()].append({position, bookmarks[position]});
    }

    // firstWithID over the fetch.
    std::shared_ptr<Bookmark> first(const QUuid& id) const
    {
        const auto found = byID_.constFind(id);
        return found == byID_.constEnd() ? nullptr : found->front().bookmark;
    }
    // firstLiveWithID over the fetch.
    std::shared_ptr<Bookmark> firstLive(const QUuid& id) const
    {
        // Deletion is checked at the time of the call. Asking twice for an id shared by two
        // bookmarks, with a delete in between, gives the first and then the second.
        for (const Entry& entry : byID_.value(id))
            if (!entry.bookmark->isDeleted())
                return entry.bookmark;
        return nullptr;
    }
    // The fetched bookmarks whose id is one of `ids`, in fetch order.
    BookmarkList withIDs(const QSet<QUuid>& ids) const
    {
        // A QSet iterates in no dependable order, so the entries are gathered with their positions
        // and sorted back into fetch order.
        QList<Entry> entries;
        for (const QUuid& id : ids)
            entries += byID_.value(id);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.position < b.position; });
        BookmarkList bookmarks;
        bookmarks.reserve(entries.size());
        for (const Entry& entry : entries)
            bookmarks.append(entry.bookmark);
        return bookmarks;
    }

private:
    struct Entry {
        qsizetype position;
        std::shared_ptr<Bookmark> bookmark;
    };
    QHash<QUuid, QList<Entry>> byID_;
};

// The fetched bookmarks whose URL identity another fetched bookmark shares, in fetch order: only
// these can be in a duplicate group, and grouping them alone gives the groups, in the order, that
// grouping every bookmark gives. Only their records are made and only their tags read.
BookmarkList sharingURLIdentity(const BookmarkList& bookmarks)
{
    // Keys are kept by position so that each URL is normalised once here. Keys A, B, A count A
    // twice and B once, which keeps positions 0 and 2.
    QList<QString> keys;
    keys.reserve(bookmarks.size());
    QHash<QString, qsizetype> counts;
    counts.reserve(bookmarks.size());
    for (const auto& bookmark : bookmarks) {
        keys.append(BookmarkURLIdentity::normalize(bookmark->urlString()));
        ++counts[keys.back()];
    }
    BookmarkList sharing;
    for (qsizetype position = 0; position < bookmarks.size(); ++position)
        if (counts.value(keys[position]) > 1)
            sharing.append(bookmarks[position]);
    return sharing;
}

// The linked bookmark decides; the id stored in the note is used only when there is no link.
QUuid ownerID(const BookmarkNote& note)
{
    const auto owner = note.bookmark();
    return owner ? owner->id() : note.bookmarkID();
}

}  // namespace

SyncedDuplicateConsolidator::SyncedDuplicateConsolidator(BookmarkRepository& repository, ModelContext& modelContext,
                                                         PrepareCompanionMerge prepareCompanionMerge)
    : repository_(&repository), modelContext_(&modelContext), prepareCompanionMerge_(std::move(prepareCompanionMerge))
{}

// Tags go first, so the bookmark pass reads tag names and resolves tags after the duplicates among
// them are merged.
SyncedDuplicateConsolidateResult SyncedDuplicateConsolidator::consolidate()
{
    requireMainThread("SyncedDuplicateConsolidator::consolidate");
    SyncedDuplicateConsolidateResult result;
    result.deletedTagCount = consolidateTags();
    result.deletedBookmarkCount = consolidateBookmarks();
    return result;
}

qint64 SyncedDuplicateConsolidator::consolidateTags()
{
    requireMainThread("SyncedDuplicateConsolidator::consolidateTags");
    const TagList tags = modelContext_->fetch<Tag>();
    // Each tag counts its bookmarks. Read every bookmark in one pass and every tag's links at
    // once: one by one, each bookmark not yet in memory cost a read of its own. The bookmarks'
    // pass below finds the same rows still current.
    modelContext_->fetch<Bookmark>();
    modelContext_->loadLinks(QList<std::shared_ptr<Record>>(tags.begin(), tags.end()), Tag::bookmarksFieldIndex());
    // Records are taken before any tag is changed, so each group is decided on the state as
    // fetched.
    QList<SyncedTagRecord> records;
    records.reserve(tags.size());
    for (const auto& tag : tags)
        records.append(SyncedTagRecord::from(*tag));

    bool changed = false;
    qint64 deleted = 0;
    for (const auto& group : SyncedTagMerge::duplicateGroups(records)) {
        const auto result = SyncedTagMerge::merge(group);
        if (!result)
            continue;
        const auto survivor = firstWithID(tags, result->survivingID);
        if (!survivor)
            continue;
        // The name is set only when it differs, to avoid a needless write.
        if (survivor->name() != result->normalizedName)
            survivor->setName(result->normalizedName);
        survivor->mergeAliases(result->aliases);
        for (const QUuid& id : discardedOtherThanSurvivor(result->discardedIDs, result->survivingID)) {
            const auto discarded = firstLiveWithID(tags, id);
            if (!discarded)
                continue;
            // The bookmarks must move before the delete, while the discarded tag still has its
            // links.
            TagCollection::moveBookmarks(*discarded, survivor);
            modelContext_->deleteRecord(discarded);
            ++deleted;
        }
        changed = true;
    }

    // Goes over the tags that are left, including those in no group. Merging an empty alias list
    // adds nothing but lets the tag renormalise itself, and comparing name and aliases before and
    // after shows whether that changed anything.
    for (const auto& tag : tags) {
        if (tag->isDeleted())
            continue;
        const QString name = tag->name();
        const auto aliases = tag->aliases();
        tag->mergeAliases({});
        if (tag->name() != name || tag->aliases() != aliases)
            changed = true;
    }
    // One save covers the merged groups and the renormalised tags. An exception earlier in the
    // pass leaves before this point.
    if (changed)
        modelContext_->save();
    return deleted;
}

qint64 SyncedDuplicateConsolidator::consolidateBookmarks()
{
    requireMainThread("SyncedDuplicateConsolidator::consolidateBookmarks");
    const BookmarkList bookmarks = repository_->fetchBookmarks();
    const BookmarkList candidates = sharingURLIdentity(bookmarks);
    // Every record names its tags: they are read for all candidates at once.
    modelContext_->loadLinks(QList<std::shared_ptr<Record>>(candidates.begin(), candidates.end()),
                             Bookmark::tagsFieldIndex());
    QList<SyncedBookmarkRecord> records;
    records.reserve(candidates.size());
    for (const auto& bookmark : candidates)
        records.append(SyncedBookmarkRecord::from(*bookmark));

    // Filed by owner once for the whole pass, and kept up to date below as notes change hands.
    QHash<QUuid, NoteList> notesByOwner;
    for (const auto& note : modelContext_->fetch<BookmarkNote>())
        notesByOwner[ownerID(*note)].append(note);
    // Built over the full fetch, not just the candidates, so an id lookup here sees each fetched
    // bookmark.
    const FetchedBookmarks fetched(bookmarks);

    qint64 deleted = 0;
    for (const auto& group : SyncedBookmarkMerge::duplicateGroups(records)) {
        const auto result = SyncedBookmarkMerge::merge(group);
        if (!result)
            continue;
        const SyncedBookmarkRecord& merged = result->merged;
        const auto survivor = fetched.first(result->survivingID);
        if (!survivor)
            continue;
        // Asked before anything in the group is written, so a refusal leaves its bookmarks, notes
        // and tags as they were.
        if (prepareCompanionMerge_ && !prepareCompanionMerge_(*result, group))
            continue;
        const QList<QUuid> discardedIDs = discardedOtherThanSurvivor(result->discardedIDs, result->survivingID);
        // The survivor is a member too: its own saved companion result and its list of earlier
        // merges count along with those of the others.
        const QSet<QUuid> memberIDs = QSet<QUuid>(discardedIDs.begin(), discardedIDs.end()) << result->survivingID;

        const BookmarkList members = fetched.withIDs(memberIDs);

        // Chosen before the merged fingerprint is written: the typed view depends on it.
        struct Candidate {
            CompanionResult result;
            std::optional<bool> prefersRegular;
        };
        // Hides the outer list of the same name for the rest of the loop body; from here on the
        // name means saved companion results, not bookmarks.
        QList<Candidate> candidates;
        for (const auto& member : members) {
            // A result is eligible only if its member's fingerprint matches the one the survivor
            // is about to take, which is the content donor's.
            if (!Text::sameOptionalText(member->companionInputFingerprint(), merged.companionInputFingerprint))
                continue;
            if (auto saved = member->savedCompanionResult())
                candidates.append({std::move(*saved), member->savedCompanionPrefersRegular()});
        }
        // Newest first. The sort is stable, so results completed at the same instant keep the
        // fetch order of their members.
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.result.completedAt > b.result.completedAt;
        });

        // The group's saves, the survivor's and the deletions, are one commit: the store holds
        // the group merged or as it was, never half of it.
        modelContext_->savingOnce([&] {
            // Comes before the companion result is stored, because it sets the fingerprint that
            // the typed view of that result depends on.
            apply(merged, *survivor);
            if (candidates.isEmpty()) {
                // With no matching result the survivor's own is cleared as well, since it was
                // saved under a different fingerprint.
                survivor->setSavedCompanionResult(std::nullopt);
                survivor->setSavedCompanionPrefersRegular(std::nullopt);
            } else {
                survivor->setSavedCompanionResult(candidates.front().result);
                survivor->setSavedCompanionPrefersRegular(candidates.front().prefersRegular);
            }

            TagList tags;
            QSet<QUuid> tagIDs;
            for (const QString& name : merged.tagNames) {
                const auto tag = repository_->resolveTag(name);
                // Two names may resolve to the same tag, which must be linked once.
                if (tagIDs.contains(tag->id()))
                    continue;
                tagIDs.insert(tag->id());
                tags.append(tag);
            }
            survivor->setTags(tags);

            // Collects the ids discarded now and those the members recorded in earlier merges. If
            // A once absorbed B and C now absorbs A, C ends up listing both A and B.
            QStringList mergedIDs;
            for (const QUuid& id : discardedIDs)
                mergedIDs.append(Uuid::text(id));
            for (const auto& member : members)
                mergedIDs += member->noteMergedBookmarkIDs().value_or(QStringList());
            // Duplicates go and the rest is sorted by scalar value, so the stored list does not
            // depend on the order in which members were read.
            mergedIDs.removeDuplicates();
            std::sort(mergedIDs.begin(), mergedIDs.end(),
                      [](const QString& a, const QString& b) { return Text::compareScalars(a, b) < 0; });
            survivor->setNoteMergedBookmarkIDs(mergedIDs);

            // Notes are also sought under ids merged away in the past, so a note that still names
            // such a bookmark finds its way to the survivor. Texts that do not parse as an id are
            // skipped, and so is the survivor's own id.
            QList<QUuid> owners = discardedIDs;
            for (const QString& text : mergedIDs)
                if (const auto id = Uuid::parse(text); id && *id != survivor->id() && !owners.contains(*id))
                    owners.append(*id);
            for (const QUuid& owner : owners) {
                // take removes the entry and hands over the list, so appending to the hash inside
                // the loop cannot disturb the iteration. An owner without notes gives an empty
                // list.
                const NoteList notes = notesByOwner.take(owner);
                for (const auto& note : notes) {
                    if (note->isDeleted())
                        continue;
                    // Link, id and URL change together, so ownerID gives the survivor whether it
                    // goes by the link or by the stored id.
                    note->setBookmark(survivor);
                    note->setBookmarkID(survivor->id());
                    note->setBookmarkURLString(survivor->urlString());
                    // Filed under the new owner so that later groups in this pass look the note up
                    // in the right place.
                    notesByOwner[survivor->id()].append(note);
                }
            }

            repository_->save(survivor);
            // Set again after the repository's save, so that the merged date is the one in place
            // for the context's save whatever the former did to it.
            survivor->setUpdatedAt(merged.updatedAt);
            modelContext_->save();

            // Deletion comes last, when the notes have moved and the survivor has been saved. An
            // id listed twice removes two bookmarks, because firstLive passes over the one already
            // deleted.
            for (const QUuid& id : discardedIDs) {
                const auto discarded = fetched.firstLive(id);
                if (!discarded)
                    continue;
                repository_->deleteBookmark(discarded);
                ++deleted;
            }
        });
    }
    return deleted;
}

// Absent values are written too, so a field the merge left empty is cleared on the survivor
// instead of keeping its old content.
void SyncedDuplicateConsolidator::apply(const SyncedBookmarkRecord& merged, Bookmark& bookmark)
{
    bookmark.setCompanionInputFingerprint(merged.companionInputFingerprint);
    bookmark.setCompanionAutomaticEligible(false);
    bookmark.setTitle(merged.title);
    bookmark.setSourceText(merged.sourceText);
    bookmark.setTldr(merged.tldr);
    bookmark.setCategory(merged.category);
    bookmark.setCategoryID(merged.categoryID);
    bookmark.setCategoryAssignmentSource(merged.categoryAssignmentSource);
    bookmark.setCategoryAssignmentUpdatedAt(merged.categoryAssignmentUpdatedAt);
    bookmark.setCategoryAssignmentOriginBookmarkID(merged.categoryAssignmentOriginBookmarkID);
    bookmark.setFaviconURL(merged.faviconURL);
    bookmark.setImageURL(merged.imageURL);
    bookmark.setIsRead(merged.isRead);
    bookmark.setReadAt(merged.readAt);
    bookmark.setProcessingStatus(merged.processingStatus);
    bookmark.setFailureReason(merged.failureReason);
    bookmark.setProcessingFailure(merged.processingFailure);
    bookmark.setExtractionPolicyVersion(merged.extractionPolicyVersion);
    bookmark.setProcessingProfileRaw(merged.processingProfileRaw);
    bookmark.setArrivedAt(merged.arrivedAt);
    bookmark.setCreatedAt(merged.createdAt);
    // Stays last, so that no setter above can leave a different update date behind.
    bookmark.setUpdatedAt(merged.updatedAt);
}

}  // namespace pellora
