#pragma once

#include "platform/records/Record.h"

namespace pellora {

class Bookmark;

// A quotation from a bookmarked page, with an optional comment. Keeps copies of its bookmark's id
// and address so it can be matched by value where the relationship is absent.
class BookmarkNote : public Record {
    PELLORA_RECORD(BookmarkNote)
public:
    // A new note on the bookmark, in no context until the bookmark's is joined. Texts are kept as
    // given; updatedAt defaults to createdAt.
    static std::shared_ptr<BookmarkNote> make(const QUuid& id, const std::shared_ptr<Bookmark>& bookmark,
                                              const QString& quoteText, const std::optional<QString>& commentText,
                                              const QString& sourceURLString, Date createdAt,
                                              std::optional<Date> updatedAt = std::nullopt,
                                              const std::optional<QString>& quotePrefix = std::nullopt,
                                              const std::optional<QString>& quoteSuffix = std::nullopt);

    PELLORA_FIELD(QUuid, id, setId)
    PELLORA_FIELD(QUuid, bookmarkID, setBookmarkID)
    PELLORA_FIELD(QString, bookmarkURLString, setBookmarkURLString)
    PELLORA_FIELD(QString, quoteText, setQuoteText)
    PELLORA_FIELD(std::optional<QString>, quotePrefix, setQuotePrefix)
    PELLORA_FIELD(std::optional<QString>, quoteSuffix, setQuoteSuffix)
    PELLORA_FIELD(std::optional<QString>, commentText, setCommentText)
    PELLORA_FIELD(QString, sourceURLString, setSourceURLString)
    PELLORA_FIELD(Date, createdAt, setCreatedAt)
    PELLORA_FIELD(Date, updatedAt, setUpdatedAt)
    PELLORA_FIELD(std::optional<Date>, deletedAt, setDeletedAt)
    PELLORA_TO_ONE(Bookmark, bookmark, setBookmark)
};

}  // namespace pellora
