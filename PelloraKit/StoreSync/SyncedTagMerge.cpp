/*
 * Finds tags that stand for the same name and folds such a group into one result. duplicateGroups
 * joins records through shared normalised keys, using the union-find in Sets; merge then ranks the
 * records of one group, keeps the first and turns the remaining texts into aliases. A group from
 * the first is fit input for the second, and both leave their input unchanged.
 */
#include "PelloraKit/StoreSync/SyncedTagMerge.h"

#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QHash>
#include <algorithm>
#include <set>
#include <vector>

namespace pellora::SyncedTagMerge {

namespace {

constexpr qsizetype none = -1;

// Union-find over input positions; each set also threads its members as a linked list from its
// root, which is always the set's smallest position.
struct Sets {
    std::vector<qsizetype> parent, tail, next;

    explicit Sets(qsizetype count) : parent(size_t(count)), tail(size_t(count)), next(size_t(count), none)
    {
        for (qsizetype i = 0; i < count; ++i)
            parent[size_t(i)] = tail[size_t(i)] = i;
    }

    // Points each visited position at its grandparent on the way up, which shortens later lookups;
    // the list order in next is not touched.
    qsizetype root(qsizetype position)
    {
        while (parent[size_t(position)] != position) {
            parent[size_t(position)] = parent[size_t(parent[size_t(position)])];
            position = parent[size_t(position)];
        }
        return position;
    }

    // Appends `member`'s list (a single position or a whole set) to the set of `target`.
    void append(qsizetype target, qsizetype member)
    {
        // Both arguments must be different roots: tail is kept current only at a root, and
        // appending a set to itself would close its list into a ring.
        parent[size_t(member)] = target;
        next[size_t(tail[size_t(target)])] = member;
        tail[size_t(target)] = tail[size_t(member)];
    }
};

}  // namespace

QList<QList<SyncedTagRecord>> duplicateGroups(const QList<SyncedTagRecord>& records)
{
    const qsizetype count = records.size();
    Sets sets(count);
    QHash<QString, qsizetype> owners;
    owners.reserve(count);
    for (qsizetype k = 0; k < count; ++k) {
        std::set<qsizetype> roots;
        for (const QString& key : records[k].normalizedKeys()) {
            const auto owner = owners.constFind(key);
            // The owner may have been absorbed into another set since it was entered, so its
            // current root is what counts.
            if (owner != owners.constEnd())
                roots.insert(sets.root(*owner));
            else
                owners.insert(key, k);
        }
        if (roots.empty())
            continue;
        const qsizetype smallest = *roots.begin();
        // With roots {0, 1, 2} and k = 3 the list becomes 0, 3, 2, 1: the new record, then the
        // other sets from the highest root down. Taking the smallest root as target keeps every
        // root the earliest member.
        sets.append(smallest, k);
        for (auto other = roots.rbegin(); *other != smallest; ++other)
            sets.append(smallest, *other);
    }

    QList<QList<SyncedTagRecord>> groups;
    for (qsizetype i = 0; i < count; ++i) {
        if (sets.parent[size_t(i)] != i || sets.next[size_t(i)] == none)
            continue;
        QList<SyncedTagRecord> group;
        for (qsizetype member = i; member != none; member = sets.next[size_t(member)])
            group.append(records[member]);
        groups.append(std::move(group));
    }
    return groups;
}

std::optional<SyncedTagMergeResult> merge(const QList<SyncedTagRecord>& group)
{
    if (group.size() < 2)
        return std::nullopt;
    QList<SyncedTagRecord> ordered = group;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SyncedTagRecord& a, const SyncedTagRecord& b) {
        if (a.bookmarkCount != b.bookmarkCount)
            return a.bookmarkCount > b.bookmarkCount;
        // The id makes the ranking independent of input order when bookmark counts are equal.
        return Uuid::text(a.id) < Uuid::text(b.id);
    });

    SyncedTagMergeResult result;
    result.survivingID = ordered.front().id;
    for (qsizetype i = 1; i < ordered.size(); ++i)
        result.discardedIDs.append(ordered[i].id);
    result.normalizedName = TagName::normalize(ordered.front().name);

    QStringList aliases;
    for (const SyncedTagRecord& record : ordered) {
        for (const QString& text : QStringList{record.name} + record.aliases) {
            const QString alias = TagName::normalize(text);
            // If the survivor's name normalises to nothing, each distinct non-empty text of the
            // group stays as an alias.
            if (!alias.isEmpty() && alias != result.normalizedName && !aliases.contains(alias))
                aliases.append(alias);
        }
    }
    std::sort(aliases.begin(), aliases.end(),
              [](const QString& a, const QString& b) { return Text::compareScalars(a, b) < 0; });
    result.aliases = aliases;
    return result;
}

}  // namespace pellora::SyncedTagMerge
