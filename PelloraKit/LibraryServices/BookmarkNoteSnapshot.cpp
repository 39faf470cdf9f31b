/*
 * Copies a stored note into a plain value that can be searched, excerpted and compared without its
 * record. Searching normalises query and text alike through TagName::normalize, while an excerpt
 * is cut from the text as stored.
 */
#include "PelloraKit/LibraryServices/BookmarkNoteSnapshot.h"

#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/Text.h"

namespace pellora {

namespace {

constexpr qsizetype excerptLeadCharacters = 30;
const QString ellipsis = QStringLiteral("\u2026");

}  // namespace

BookmarkNoteSnapshot BookmarkNoteSnapshot::of(const BookmarkNote& note, const QUuid& bookmarkID)
{
    // The values are matched by position, and neighbours such as prefix and suffix share a type,
    // so a swap would still compile.
    return {note.id(),        bookmarkID,       note.quoteText(),   note.commentText(), note.sourceURLString(),
            note.createdAt(), note.updatedAt(), note.quotePrefix(), note.quoteSuffix()};
}

bool BookmarkNoteSnapshot::matches(const QString& query) const
{
    const QString needle = TagName::normalize(query);
    // Every string contains the empty one, so without this test a blank query would match each
    // note.
    if (needle.isEmpty())
        return false;
    return TagName::normalize(quoteText).contains(needle)
        || TagName::normalize(commentText.value_or(QString())).contains(needle);
}

std::optional<QString> BookmarkNoteSnapshot::excerpt(const QString& query, qsizetype length) const
{
    const QString needle = TagName::normalize(query);
    if (needle.isEmpty() || length < 1)
        return std::nullopt;
    const QString comment = commentText.value_or(QString());
    const QString* text = nullptr;
    QString normalized;
    // The quote is tried before the comment, so a needle found in both is shown in the quote.
    for (const QString* candidate : {&quoteText, &comment}) {
        normalized = TagName::normalize(*candidate);
        if (normalized.contains(needle)) {
            text = candidate;
            break;
        }
    }
    if (!text)
        return std::nullopt;
    const qsizetype offset = normalized.indexOf(needle);
    if (offset < 0)
        return std::nullopt;

    // The last character boundary whose normalised prefix is no longer than the offset;
    // normalisation can change lengths, so the offset cannot be used on the stored text directly.
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(*text);
    qsizetype low = 0;
    qsizetype high = boundaries.size() - 1;
    while (low < high) {
        // Rounding up makes low advance when two candidates remain; rounding down would loop
        // forever.
        const qsizetype mid = (low + high + 1) / 2;
        if (TagName::normalize(text->first(boundaries[mid])).size() > offset)
            high = mid - 1;
        else
            low = mid;
    }
    const qsizetype characters = boundaries.size() - 1;
    // With 100 characters, a match at 50 and a length of 60, the cut runs from 20 to 80 with an
    // ellipsis at both ends; the ellipses are not counted in length.
    const qsizetype start = std::max<qsizetype>(0, low - excerptLeadCharacters);
    const qsizetype end = std::min(characters, start + length);
    QString result = text->mid(boundaries[start], boundaries[end] - boundaries[start]);
    if (start > 0)
        result.prepend(ellipsis);
    if (end < characters)
        result.append(ellipsis);
    return result;
}

bool operator==(const BookmarkNoteSnapshot& a, const BookmarkNoteSnapshot& b)
{
    // Texts compare by canonical equivalence, so composed and decomposed accents are equal. A new
    // field must be added here by hand.
    return a.id == b.id && a.bookmarkID == b.bookmarkID && Text::canonicallyEqual(a.quoteText, b.quoteText)
        && Text::sameOptionalText(a.commentText, b.commentText)
        && Text::canonicallyEqual(a.sourceURLString, b.sourceURLString) && a.createdAt == b.createdAt
        && a.updatedAt == b.updatedAt && Text::sameOptionalText(a.quotePrefix, b.quotePrefix)
        && Text::sameOptionalText(a.quoteSuffix, b.quoteSuffix);
}

}  // namespace pellora
