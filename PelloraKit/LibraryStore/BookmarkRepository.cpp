/*
 * Gives the repository interface its default behaviour, written in terms of the operations an
 * implementation must supply. Tag requests go one by one through the single-tag lookup and are
 * then folded together where they overlap; the link lookup filters the full listing. An
 * implementation may override these with faster versions that keep the same results.
 */
#include "PelloraKit/LibraryStore/BookmarkRepository.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"

namespace pellora {

std::shared_ptr<Tag> BookmarkRepository::resolveTag(const QString& name, const QStringList& aliases)
{
    auto tag = resolveTag(name);
    tag->mergeAliases(QStringList{name} + aliases);
    return tag;
}

QList<std::shared_ptr<Tag>> BookmarkRepository::resolveTags(const QList<TagResolutionRequest>& requests)
{
    QList<std::shared_ptr<Tag>> result;
    for (const TagResolutionRequest& request : requests) {
        auto tag = resolveTag(request.name, request.aliases);
        // Keys are read before the merge below, so overlap is judged by the tag as it was
        // resolved.
        const QSet<TextKey> keys = tag->normalizedKeys();
        QList<qsizetype> overlapping;
        for (qsizetype i = 0; i < result.size(); ++i)
            if (result[i]->normalizedKeys().intersects(keys))
                overlapping.append(i);
        QStringList names;
        // Names of the overlapping entries move into the new tag, which takes their place in the
        // result; the replaced tags are only dropped from this list.
        for (qsizetype i : overlapping)
            names += QStringList{result[i]->name()} + result[i]->aliases().value_or(QStringList());
        names += QStringList{request.name} + request.aliases;
        tag->mergeAliases(names);
        // Back to front, so the remaining indexes stay valid. With [A, B, C] and a tag overlapping
        // A and C, 2 and then 0 are removed and the tag goes in at 0, giving [tag, B].
        for (auto it = overlapping.crbegin(); it != overlapping.crend(); ++it)
            result.removeAt(*it);
        // A tag resolved twice normally overlaps itself and was just removed; the id check catches
        // one that shares no key, such as a tag without keys.
        const bool present
            = std::any_of(result.begin(), result.end(), [&](const auto& t) { return t->id() == tag->id(); });
        if (!present)
            result.insert(overlapping.isEmpty() ? result.size() : overlapping.front(), tag);
    }
    return result;
}

QList<std::shared_ptr<Bookmark>> BookmarkRepository::bookmarksWithURLIdentity(const QString& key)
{
    QList<std::shared_ptr<Bookmark>> matches;
    for (auto& bookmark : fetchBookmarks())
        if (BookmarkURLIdentity::normalize(bookmark->urlString()) == key)
            matches.append(std::move(bookmark));
    return matches;
}

QList<std::shared_ptr<Bookmark>> BookmarkRepository::searchBookmarks(const std::optional<QString>& text,
                                                                     const std::optional<QString>& tag)
{
    BookmarkQuery query;
    query.text = text;
    if (tag)
        query.tags = {*tag};
    return searchBookmarks(query);
}

}  // namespace pellora
