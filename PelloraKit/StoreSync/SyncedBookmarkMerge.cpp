/*
 * Turns records of duplicate bookmarks into merge decisions without touching the store.
 * duplicateGroups buckets records by normalised URL, and merge takes one such bucket, sorts a copy
 * by creation date and id, and picks three records from it: the survivor gives identity and link,
 * the content donor the processed fields, the category winner the assignment. Read state, dates
 * and tags are then combined over the whole group. Ties fall back to id text, so the choice does
 * not hang on the order in which records were fetched.
 */
#include "PelloraKit/StoreSync/SyncedBookmarkMerge.h"

#include "PelloraKit/Library/TagName.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace pellora::SyncedBookmarkMerge {

namespace {

using Record = SyncedBookmarkRecord;

// Identifiers order by their upper-case text (QUuid's own order looks at the variant first).
bool idTextLess(const QUuid& a, const QUuid& b)
{
    return Uuid::text(a) < Uuid::text(b);
}

// A higher rank means a better content donor. An enumerator not listed here falls through to 0,
// the same as pending.
int statusRank(ProcessingStatus status)
{
    switch (status) {
    case ProcessingStatus::ready: return 3;
    case ProcessingStatus::insufficient: return 2;
    case ProcessingStatus::failed: return 1;
    case ProcessingStatus::pending: break;
    }
    return 0;
}

// Needs a non-empty list and returns a reference into it. With ranks 0, 3, 3 the second record
// wins: the third equals its rank but was created later. The date and id tests repeat the order
// merge sorts by, so the result would be the same for an unsorted list.
const Record& contentDonor(const QList<Record>& ordered)
{
    const Record* donor = &ordered.front();
    for (const Record& candidate : ordered) {
        const int rank = statusRank(candidate.processingStatus), donorRank = statusRank(donor->processingStatus);
        if (rank > donorRank
            || (rank == donorRank
                && (candidate.createdAt < donor->createdAt
                    || (candidate.createdAt == donor->createdAt && idTextLess(candidate.id, donor->id)))))
            donor = &candidate;
    }
    return *donor;
}

// An assignment without a date of its own counts as made when the record was last updated.
Date assignmentDate(const Record& record)
{
    return record.categoryAssignmentUpdatedAt.value_or(record.updatedAt);
}

// An assignment that names no origin counts as made on the record itself.
QUuid assignmentOrigin(const Record& record)
{
    return record.categoryAssignmentOriginBookmarkID.value_or(record.id);
}

// Returns a pointer into the list, or null when no record carries an assignment source.
const Record* categoryWinner(const QList<Record>& ordered)
{
    const Record* winner = nullptr;
    for (const Record& candidate : ordered) {
        if (!candidate.categoryAssignmentSource)
            continue;
        if (!winner) {
            winner = &candidate;
            continue;
        }
        const CategoryAssignmentSource source = *candidate.categoryAssignmentSource;
        const CategoryAssignmentSource winnerSource = *winner->categoryAssignmentSource;
        if (source != winnerSource) {
            // Differing sources are settled without looking at dates: a manual assignment from
            // Monday beats an automatic one from Tuesday, whichever comes first in the list.
            if (source == CategoryAssignmentSource::manual)
                winner = &candidate;
            continue;
        }
        const Date date = assignmentDate(candidate), winnerDate = assignmentDate(*winner);
        // With equal sources the later assignment wins, and equal dates go to the smaller origin
        // id.
        if (date > winnerDate
            || (date == winnerDate && idTextLess(assignmentOrigin(candidate), assignmentOrigin(*winner))))
            winner = &candidate;
    }
    return winner;
}

// A title of blanks counts as missing. When both titles are blank the donor's is returned
// untrimmed.
QString mergedTitle(const Record& donor, const Record& survivor)
{
    if (const QString trimmed = Text::trimmed(donor.title); !trimmed.isEmpty())
        return trimmed;
    if (const QString trimmed = Text::trimmed(survivor.title); !trimmed.isEmpty())
        return trimmed;
    return donor.title;
}

// The greatest value present in the field. Absent values are skipped, so the result is absent only
// when no record has one.
template <typename T>
std::optional<T> latest(const QList<Record>& ordered, std::optional<T> Record::*field)
{
    std::optional<T> result;
    for (const Record& record : ordered)
        if (const auto& value = record.*field; value && (!result || *value > *result))
            result = value;
    return result;
}

// Names keep the place of their first appearance and are stored normalised. Records whose names
// normalise to [a, b] and [b, c] give [a, b, c]; a name that normalises to nothing is dropped.
QStringList tagUnion(const QList<Record>& ordered)
{
    QStringList names;
    QSet<QString> seen;
    for (const Record& record : ordered) {
        for (const QString& name : record.tagNames) {
            const QString normalized = TagName::normalize(name);
            if (normalized.isEmpty() || seen.contains(normalized))
                continue;
            seen.insert(normalized);
            names.append(normalized);
        }
    }
    return names;
}

}  // namespace

QList<QList<SyncedBookmarkRecord>> duplicateGroups(const QList<SyncedBookmarkRecord>& records)
{
    // Maps a key to an index in lists, not to a pointer, because appending may move the lists.
    // Keys A, B, A build [A, A] and [B], and the second is dropped at the end.
    QHash<QString, qsizetype> positions;
    QList<QList<SyncedBookmarkRecord>> lists;
    for (const Record& record : records) {
        const QString key = BookmarkURLIdentity::normalize(record.urlString);
        const auto found = positions.constFind(key);
        if (found == positions.constEnd()) {
            // The size is read before the append, so it is the index the new list is about to get.
            positions.insert(key, lists.size());
            lists.append({record});
        } else {
            lists[*found].append(record);
        }
    }
    QList<QList<SyncedBookmarkRecord>> groups;
    for (auto& list : lists)
        if (list.size() >= 2)
            groups.append(std::move(list));
    return groups;
}

std::optional<SyncedBookmarkMergeResult> merge(const QList<SyncedBookmarkRecord>& group)
{
    if (group.size() < 2)
        return std::nullopt;
    // The survivor, donor and winner below all refer into this copy, so it must not be changed
    // after the sort.
    QList<Record> ordered = group;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Record& a, const Record& b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return idTextLess(a.id, b.id);
    });

    const Record& survivor = ordered.front();
    const Record& donor = contentDonor(ordered);
    const Record* winner = categoryWinner(ordered);

    Record merged;
    merged.id = survivor.id;
    merged.urlString = survivor.urlString;
    merged.title = mergedTitle(donor, survivor);
    merged.sourceText = donor.sourceText;
    merged.tldr = donor.tldr;
    // Without a winner the donor still supplies the category text, while the category id and the
    // assignment fields stay absent.
    merged.category = winner ? winner->category : donor.category;
    if (winner) {
        merged.categoryID = winner->categoryID;
        merged.categoryAssignmentSource = winner->categoryAssignmentSource;
        // The fallback date and origin are written out as real values. The survivor's updatedAt
        // may change below, and a later merge must still compare this assignment by its original
        // date and origin.
        merged.categoryAssignmentUpdatedAt = assignmentDate(*winner);
        merged.categoryAssignmentOriginBookmarkID = assignmentOrigin(*winner);
    }
    // An empty address is a value of its own (the page has no icon), not a gap to fill.
    merged.faviconURL = donor.faviconURL ? donor.faviconURL : survivor.faviconURL;
    merged.imageURL = donor.imageURL ? donor.imageURL : survivor.imageURL;
    merged.isRead = std::all_of(ordered.begin(), ordered.end(), [](const Record& r) { return r.isRead; });
    merged.readAt = latest(ordered, &Record::readAt);
    merged.processingStatus = donor.processingStatus;
    merged.failureReason = donor.failureReason;
    merged.processingFailure = donor.processingFailure;
    merged.extractionPolicyVersion = donor.extractionPolicyVersion;
    merged.processingProfileRaw = donor.processingProfileRaw;
    merged.arrivedAt = latest(ordered, &Record::arrivedAt);
    merged.createdAt = survivor.createdAt;
    merged.updatedAt = survivor.updatedAt;
    for (const Record& record : ordered)
        merged.updatedAt = std::max(merged.updatedAt, record.updatedAt);
    merged.tagNames = tagUnion(ordered);
    merged.companionInputFingerprint = donor.companionInputFingerprint;

    SyncedBookmarkMergeResult result;
    result.survivingID = survivor.id;
    // Starts at 1 because the survivor is at 0. If another record shares the survivor's id, that
    // id appears here too, and the caller has to filter it.
    for (qsizetype i = 1; i < ordered.size(); ++i)
        result.discardedIDs.append(ordered[i].id);
    result.merged = std::move(merged);
    return result;
}

}  // namespace pellora::SyncedBookmarkMerge
