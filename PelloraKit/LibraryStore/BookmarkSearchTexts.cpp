#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/TextKey.h"

#include <QUrl>
#include <algorithm>

namespace pellora {

template <class Table>
void BookmarkSearchTexts::bound(Table& table)
{
    if (qsizetype(table.size()) >= maximumEntries)
        table.clear();
}

void BookmarkSearchTexts::reserve(qsizetype bookmarks)
{
    const qsizetype wanted = std::min(bookmarks, maximumEntries);
    if (bookmarks_.bucket_count() < size_t(wanted))
        bookmarks_.reserve(size_t(wanted));
    if (hosts_.capacity() < wanted)
        hosts_.reserve(wanted);
}

QString BookmarkSearchTexts::normalized(const QString& text)
{
    // ASCII text is normalised faster than it is looked up and kept.
    if (QtPrivate::isAscii(QStringView(text)))
        return TagName::normalize(text);
    if (const auto found = normalized_.constFind(text); found != normalized_.constEnd())
        return *found;
    bound(normalized_);
    return *normalized_.insert(text, TagName::normalize(text));
}

QStringList BookmarkSearchTexts::bookmarkTexts(const Bookmark& bookmark)
{
    const QString urlString = bookmark.urlString();
    const QString title = bookmark.title();
    const std::optional<QString> tldr = bookmark.tldr();
    const std::optional<QString> category = bookmark.category();
    const QString builtInCategory = toRaw(bookmark.builtInCategory());
    if (const auto found = bookmarks_.find(&bookmark); found != bookmarks_.end() && found->second.urlString == urlString
        && found->second.title == title && found->second.tldr == tldr && found->second.category == category
        && found->second.builtInCategory == builtInCategory)
        return found->second.normalized;

    QString host;
    if (const auto known = hosts_.constFind(urlString); known != hosts_.constEnd()) {
        host = *known;
    } else {
        const QUrl url(urlString);
        host = normalized(url.isValid() ? url.host(QUrl::FullyEncoded) : QString());
        bound(hosts_);
        hosts_.insert(urlString, host);
    }
    const QStringList texts{normalized(title), normalized(tldr.value_or(QString())),
                            normalized(category.value_or(QString())), normalized(builtInCategory), host};
    bound(bookmarks_);
    bookmarks_.insert_or_assign(&bookmark, BookmarkEntry{urlString, title, tldr, category, builtInCategory, texts});
    return texts;
}

BookmarkSearchTexts::TagTexts BookmarkSearchTexts::tagTexts(const Tag& tag)
{
    const QString name = tag.name();
    const std::optional<QStringList> aliases = tag.aliases();
    if (const auto found = tags_.constFind(&tag);
        found != tags_.constEnd() && found->name == name && found->aliases == aliases)
        return found->texts;

    TagTexts texts;
    for (const QString& text : QStringList{name} + aliases.value_or(QStringList())) {
        const QString normalizedText = normalized(text);
        texts.normalized.append(normalizedText);
        if (!normalizedText.isEmpty())
            texts.keys.append(TextKey(normalizedText).text());
    }
    bound(tags_);
    tags_.insert(&tag, {name, aliases, texts});
    return texts;
}

}  // namespace pellora
