/*
 * Answers whether a needle occurs in the texts of a bookmark or note, and keeps derived texts
 * between searches. ASCII text is compared in place; other text goes through a table of normalised
 * forms. Hosts, URL identities and tag texts sit in tables keyed by the record's address, each
 * entry beside the source it was made from. A changed source causes the entry to be made again on
 * its next use, so nobody has to report edits.
 */
#include "PelloraKit/LibraryStore/BookmarkSearchTexts.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/RawValue.h"
#include "platform/foundation/TextKey.h"

#include <QUrl>
#include <algorithm>

namespace pellora {

namespace {

bool isAscii(QStringView text)
{
    return QtPrivate::isAscii(text);
}

// Whether `needle` (ASCII without upper-case letters, not empty) occurs in ASCII `text` with its
// letters lowered. Qt's comparison without case folds every character through the Unicode tables;
// here the places where the needle may start are found by Qt's fast search for one character.
bool containsLowered(QStringView text, QStringView needle)
{
    const auto lowered = [](char16_t unit) { return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit; };
    const qsizetype length = needle.size();
    // The last index where the needle still fits; negative when the text is shorter than the
    // needle, which also covers empty text.
    const qsizetype last = text.size() - length;
    if (last < 0)
        return false;
    const QChar first = needle[0];
    const bool letter = first.unicode() >= u'a' && first.unicode() <= u'z';
    const QChar firstUpper = letter ? QChar(char16_t(first.unicode() - 32)) : first;
    const auto matchesAt = [&](qsizetype start) {
        for (qsizetype i = 1; i < length; ++i)
            if (lowered(text[start + i].unicode()) != needle[i].unicode())
                return false;
        return true;
    };
    // Two cursors hold the next lower-case and upper-case candidate, -1 meaning none left. For
    // "car" in "Cat car" they start at 4 and 0: 0 is tried first and fails on the third letter,
    // then 4 matches. A first character that is no letter uses the lower cursor alone.
    qsizetype lower = text.indexOf(first);
    qsizetype upper = firstUpper == first ? -1 : text.indexOf(firstUpper);
    while (true) {
        const qsizetype start = lower < 0 ? upper : upper < 0 ? lower : std::min(lower, upper);
        // The nearer candidate is already past the last fit, so no later one can match.
        if (start < 0 || start > last)
            return false;
        if (matchesAt(start))
            return true;
        if (start == lower)
            lower = text.indexOf(first, start + 1);
        else
            upper = text.indexOf(firstUpper, start + 1);
    }
}

}  // namespace

template <class Map>
void BookmarkSearchTexts::bound(Map& table)
{
    // Called just before an insertion. Clearing invalidates references and iterators into this
    // table, so none may be held across it.
    if (qsizetype(table.size()) >= maximumEntries)
        table.clear();
}

template <class Source, class Texts, class Make>
const Texts& BookmarkSearchTexts::kept(Table<Source, Texts>& table, const void* record, Source source, Make&& make)
{
    auto found = table.find(record);
    // The address alone proves nothing, as a new record may reuse that of a deleted one. Comparing
    // the source makes this harmless, because the texts depend on the source only.
    if (found != table.end() && found->source == source)
        return found->texts;
    // Runs while `found` is still in use, so `make` must not change this same table; the tag texts
    // fill only the separate table of normalised texts.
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
    // Worked out once per record and passed down, as it is the same for every text compared.
    const bool needleIsAscii = isAscii(needle);
    if (textContains(bookmark.title(), needle, needleIsAscii)
        || textContains(bookmark.tldr().value_or(QString()), needle, needleIsAscii)
        || textContains(bookmark.category().value_or(QString()), needle, needleIsAscii)
        || textContains(toRaw(bookmark.builtInCategory()), needle, needleIsAscii))
        return true;
    // The host comes last because it may need a URL parse, which a match in an earlier text
    // avoids. The reference survives the call below, which can change only the table of normalised
    // texts.
    const QString& host = kept(hosts_, &bookmark, bookmark.urlString(), [](const QString& urlString) {
        const QUrl url(urlString);
        return url.isValid() ? url.host(QUrl::FullyEncoded) : QString();
    });
    return textContains(host, needle, needleIsAscii);
}

const QString& BookmarkSearchTexts::urlIdentity(const Bookmark& bookmark)
{
    return kept(urlIdentities_, &bookmark, bookmark.urlString(), &BookmarkURLIdentity::normalize);
}

bool BookmarkSearchTexts::noteContains(const BookmarkNote& note, const QString& needle)
{
    const bool needleIsAscii = isAscii(needle);
    return textContains(note.quoteText(), needle, needleIsAscii)
        || textContains(note.commentText().value_or(QString()), needle, needleIsAscii);
}

const BookmarkSearchTexts::TagTexts& BookmarkSearchTexts::tagTexts(const Tag& tag)
{
    // Name and aliases together form the source, so a change to either makes the texts again.
    return kept(tags_, &tag, TagSource{tag.name(), tag.aliases()}, [&](const TagSource& from) {
        TagTexts texts;
        for (const QString& text : QStringList{from.name} + from.aliases.value_or(QStringList())) {
            const QString normalizedText = normalized(text);
            texts.normalized.append(normalizedText);
            // Blank texts stay in `normalized` but get no key, so positions in the two lists need
            // not correspond. Repeated keys stay in the list and collapse in the set.
            if (!normalizedText.isEmpty()) {
                TextKey key(normalizedText);
                texts.keys.append(key.text());
                // The key is moved here, so its text has to be taken first.
                texts.keySet.insert(std::move(key));
            }
        }
        return texts;
    });
}

}  // namespace pellora
