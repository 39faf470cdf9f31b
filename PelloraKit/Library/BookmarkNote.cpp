/*
 * Describes the note record's fields to the record system and builds new notes. The description
 * lists the fields under the names the header's accessors use, and make fills them through the
 * matching setters. The link to the bookmark is held twice, as a relationship and as copied id and
 * address values, and make takes both from the same bookmark.
 */
#include "PelloraKit/Library/BookmarkNote.h"

#include "PelloraKit/Library/Bookmark.h"

namespace pellora {

const RecordType& BookmarkNote::recordType()
{
    namespace f = pellora::field;
    // Built on the first call and shared afterwards. The fields listed with f::optional are the
    // ones declared std::optional in the class, so the two lists have to change together.
    static const auto type = RecordType::of<BookmarkNote>("BookmarkNote",
                                                          {
                                                              f::uuid("id"),
                                                              f::uuid("bookmarkID"),
                                                              f::text("bookmarkURLString"),
                                                              f::text("quoteText"),
                                                              f::optional(FieldType::text, "quotePrefix"),
                                                              f::optional(FieldType::text, "quoteSuffix"),
                                                              f::optional(FieldType::text, "commentText"),
                                                              f::text("sourceURLString"),
                                                              f::date("createdAt"),
                                                              f::date("updatedAt"),
                                                              f::optional(FieldType::date, "deletedAt"),
                                                              f::toOne("bookmark", &Bookmark::recordType, "notes"),
                                                          });
    return type;
}

std::shared_ptr<BookmarkNote> BookmarkNote::make(const QUuid& id, const std::shared_ptr<Bookmark>& bookmark,
                                                 const QString& quoteText, const std::optional<QString>& commentText,
                                                 const QString& sourceURLString, Date createdAt,
                                                 std::optional<Date> updatedAt,
                                                 const std::optional<QString>& quotePrefix,
                                                 const std::optional<QString>& quoteSuffix)
{
    auto note = std::make_shared<BookmarkNote>();
    note->setId(id);
    note->setBookmark(bookmark);
    // The bookmark is dereferenced here, so it must not be null. The copies hold the id and
    // address it has at this moment.
    note->setBookmarkID(bookmark->id());
    note->setBookmarkURLString(bookmark->urlString());
    note->setQuoteText(quoteText);
    note->setQuotePrefix(quotePrefix);
    note->setQuoteSuffix(quoteSuffix);
    note->setCommentText(commentText);
    note->setSourceURLString(sourceURLString);
    note->setCreatedAt(createdAt);
    // Without an updatedAt the note carries the creation time in both fields. deletedAt has no
    // parameter and is left as the new record has it.
    note->setUpdatedAt(updatedAt.value_or(createdAt));
    return note;
}

}  // namespace pellora
