#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/TextKey.h"

#include <QUrl>
#include <algorithm>

namespace pellora {

template <class Map>
void BookmarkSearchTexts::bound(Map& table)
{
    if (qsizetype(table.size()) >= maximumEntries)
        table.clear();
}

template <class Source, class Texts, class Make>
const Texts& BookmarkSearchTexts::kept(Table<Source, Texts>& table, const void* record, Source source, Make&& make)
{
    auto found = table.find(record);
    if (found != table.end() && found->source == source)
        return found->texts;
    Texts texts = make(source);
    if (found == table.end()) {
        bound(table);
        found = table.insert(record, {});
    }
    *found = {std::move(source), std::move(texts)};
    return found->texts;
}

void BookmarkSearchTexts::reserve(qsizetype bookmarks)
{
    const qsizetype wanted = std::min(bookmarks, maximumEntries);
    if (bookmarks_.capacity() < wanted)
        bookmarks_.reserve(wanted);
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

bool BookmarkSearchTexts::bookmarkContains(const Bookmark& bookmark, const QString& text)
{
    BookmarkSource source{bookmark.urlString(), bookmark.title(), bookmark.tldr(), bookmark.category(),
                          toRaw(bookmark.builtInCategory())};
    const BookmarkTexts& texts = kept(bookmarks_, &bookmark, std::move(source), [&](const BookmarkSource& from) {
        const QUrl url(from.urlString);
        const QString fields[] = {normalized(from.title), normalized(from.tldr.value_or(QString())),
                                  normalized(from.category.value_or(QString())), normalized(from.builtInCategory),
                                  normalized(url.isValid() ? url.host(QUrl::FullyEncoded) : QString())};
        BookmarkTexts made;
        qsizetype length = 0;
        for (const QString& field : fields)
            length += field.size();
        made.joined.reserve(length);
        for (size_t i = 0; i < made.ends.size(); ++i) {
            made.joined += fields[i];
            made.ends[i] = made.joined.size();
        }
        return made;
    });
    qsizetype start = 0;
    for (const qsizetype end : texts.ends) {
        if (QStringView(texts.joined).sliced(start, end - start).contains(text))
            return true;
        start = end;
    }
    return false;
}

const BookmarkSearchTexts::TagTexts& BookmarkSearchTexts::tagTexts(const Tag& tag)
{
    return kept(tags_, &tag, TagSource{tag.name(), tag.aliases()}, [&](const TagSource& from) {
        TagTexts texts;
        for (const QString& text : QStringList{from.name} + from.aliases.value_or(QStringList())) {
            const QString normalizedText = normalized(text);
            texts.normalized.append(normalizedText);
            if (!normalizedText.isEmpty())
                texts.keys.append(TextKey(normalizedText).text());
        }
        return texts;
    });
}

const BookmarkSearchTexts::NoteTexts& BookmarkSearchTexts::noteTexts(const BookmarkNote& note)
{
    return kept(notes_, &note, NoteSource{note.quoteText(), note.commentText()}, [&](const NoteSource& from) {
        return NoteTexts{normalized(from.quote), normalized(from.comment.value_or(QString()))};
    });
}

}  // namespace pellora
