/*
 * Implements the tag record and the operations that keep tag texts normalised and merge tags.
 * Texts pass through TagName::normalize before they become aliases or matching keys, and TextKey
 * sets drop repeats. To fold one tag into another, moveBookmarks relinks the bookmarks, while
 * mergeAliases can take over the texts.
 */
#include "PelloraKit/Library/Tag.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace pellora {

const RecordType& Tag::recordType()
{
    namespace f = pellora::field;
    // Bookmark::recordType is handed over as a function and not called in this initialiser; "tags"
    // names the opposite side of the relationship.
    static const auto type = RecordType::of<Tag>("Tag",
                                                 {
                                                     f::uuid("id"),
                                                     f::text("name"),
                                                     f::optional(FieldType::textList, "aliases"),
                                                     f::toMany("bookmarks", &Bookmark::recordType, "tags"),
                                                 });
    return type;
}

std::shared_ptr<Tag> Tag::make(const QUuid& id, const QString& name, const QStringList& aliases)
{
    auto tag = std::make_shared<Tag>();
    tag->setId(id);
    tag->setName(TagName::normalize(name));
    tag->setAliases(QStringList());
    tag->setBookmarks(QList<std::shared_ptr<Bookmark>>());
    tag->mergeAliases(aliases);
    return tag;
}

// With name "Swift", aliases "swiftlang" and additions " SwiftLang ", "swift" and "iOS", the name
// becomes "swift" and the aliases "ios", "swiftlang": the first addition repeats an alias and the
// second equals the name.
void Tag::mergeAliases(const QStringList& additions)
{
    const QString normalizedName = TagName::normalize(name());
    const std::optional<QStringList> current = aliases();
    QStringList kept;
    QSet<TextKey> seen;
    for (const QString& candidate : current.value_or(QStringList()) + additions) {
        const QString normalized = TagName::normalize(candidate);
        if (normalized.isEmpty() || Text::canonicallyEqual(normalized, normalizedName))
            continue;
        const TextKey key(normalized);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(normalized);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const QString& a, const QString& b) { return Text::compareNfcScalars(a, b) < 0; });

    if (!Text::canonicallyEqual(name(), normalizedName))
        setName(normalizedName);
    // The comparison follows the sort, so a stored list in another order is rewritten. An absent
    // list counts as changed even when nothing was kept, and so becomes an empty list.
    const bool unchanged = current && current->size() == kept.size()
        && std::equal(current->begin(), current->end(), kept.begin(),
                      [](const QString& a, const QString& b) { return Text::canonicallyEqual(a, b); });
    if (!unchanged)
        setAliases(kept);
}

// Normalises on the fly without writing to the tag, so it also works for stored texts that were
// never normalised. An alias equal to the name adds no second key.
QSet<TextKey> Tag::normalizedKeys() const
{
    QSet<TextKey> keys;
    for (const QString& text : QStringList{name()} + aliases().value_or(QStringList())) {
        const QString normalized = TagName::normalize(text);
        if (!normalized.isEmpty())
            keys.insert(TextKey(normalized));
    }
    return keys;
}

namespace TagCollection {

QList<std::shared_ptr<Tag>> sortedUniqueByName(const QList<std::shared_ptr<Tag>>& tags)
{
    QList<std::shared_ptr<Tag>> kept;
    QSet<TextKey> seen;
    for (const auto& tag : tags) {
        // The key is the name as stored, not passed through TagName::normalize. Duplicates are
        // dropped before sorting, so input order decides which tag is kept.
        const TextKey key(tag->name());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(tag);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return Text::compareNfcScalars(a->name(), b->name()) < 0; });
    return kept;
}

void moveBookmarks(const Tag& from, const std::shared_ptr<Tag>& to)
{
    // A copy: relinking a bookmark changes the tag's inverse list.
    const auto carriers = from.bookmarks().value_or(QList<std::shared_ptr<Bookmark>>());
    for (const auto& bookmark : carriers) {
        QList<std::shared_ptr<Tag>> kept;
        bool hasTarget = false;
        for (const auto& tag : bookmark->tags().value_or(QList<std::shared_ptr<Tag>>())) {
            if (tag->id() == from.id())
                continue;
            hasTarget = hasTarget || tag->id() == to->id();
            kept.append(tag);
        }
        // Moving A to B turns the tags A, C into C, B, while A, B becomes just B.
        if (!hasTarget)
            kept.append(to);
        bookmark->setTags(kept);
    }
}

}  // namespace TagCollection

}  // namespace pellora
