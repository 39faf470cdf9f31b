#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/TextKey.h"

#include <QUrl>

namespace pellora {

namespace {

bool isAscii(QStringView text)
{
    return QtPrivate::isAscii(text);
}

// Whether `needle` (ASCII without upper-case letters, not empty) occurs in ASCII `text` with its
// letters lowered. Qt's comparison without case folds every character through the Unicode tables.
bool containsLowered(QStringView text, QStringView needle)
{
    const auto lowered = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit; };
    const qsizetype length = needle.size();
    const char16_t* const units = text.utf16();
    const char16_t* const wanted = needle.utf16();
    const char16_t first = wanted[0];
    const char16_t firstUpper = first >= u'a' && first <= u'z' ? char16_t(first - 32) : first;
    for (qsizetype start = 0, last = text.size() - length; start <= last; ++start) {
        if (units[start] != first && units[start] != firstUpper)
            continue;
        qsizetype matched = 1;
        while (matched < length && lowered(units[start + matched]) == wanted[matched])
            ++matched;
        if (matched == length)
            return true;
    }
    return false;
}

}  // namespace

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

QString BookmarkSearchTexts::normalized(const QString& text)
{
    // ASCII text is normalised faster than it is looked up and kept.
    if (isAscii(text))
        return TagName::normalize(text);
    if (const auto found = normalized_.constFind(text); found != normalized_.constEnd())
        return *found;
    bound(normalized_);
    return *normalized_.insert(text, TagName::normalize(text));
}

bool BookmarkSearchTexts::textContains(const QString& text, const QString& needle, bool needleIsAscii)
{
    if (!isAscii(text))
        return normalized(text).contains(needle);
    // Normalising ASCII only trims it and lowers A-Z. The needle has no upper-case letter and
    // neither starts nor ends with a space, so it cannot overlap the trimmed ends; a non-ASCII
    // needle never matches.
    return needleIsAscii && containsLowered(text, needle);
}

bool BookmarkSearchTexts::bookmarkContains(const Bookmark& bookmark, const QString& needle)
{
    const bool needleIsAscii = isAscii(needle);
    if (textContains(bookmark.title(), needle, needleIsAscii)
        || textContains(bookmark.tldr().value_or(QString()), needle, needleIsAscii)
        || textContains(bookmark.category().value_or(QString()), needle, needleIsAscii)
        || textContains(toRaw(bookmark.builtInCategory()), needle, needleIsAscii))
        return true;
    const QString& host = kept(hosts_, &bookmark, bookmark.urlString(), [](const QString& urlString) {
        const QUrl url(urlString);
        return url.isValid() ? url.host(QUrl::FullyEncoded) : QString();
    });
    return textContains(host, needle, needleIsAscii);
}

bool BookmarkSearchTexts::noteContains(const BookmarkNote& note, const QString& needle)
{
    const bool needleIsAscii = isAscii(needle);
    return textContains(note.quoteText(), needle, needleIsAscii)
        || textContains(note.commentText().value_or(QString()), needle, needleIsAscii);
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

}  // namespace pellora
