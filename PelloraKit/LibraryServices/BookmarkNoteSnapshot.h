#pragma once

#include "platform/foundation/Date.h"

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

class BookmarkNote;

// What every reader sees of a note instead of its stored copies. Members in the order of the
// memberwise constructor: the two context texts come last.
struct BookmarkNoteSnapshot {
    QUuid id;
    QUuid bookmarkID;  // after merge resolution; may differ from the stored record's
    QString quoteText;
    std::optional<QString> commentText;
    QString sourceURLString;
    Date createdAt;
    Date updatedAt;
    std::optional<QString> quotePrefix;
    std::optional<QString> quoteSuffix;

    // Every member from the record but the bookmark id, which is the one given.
    static BookmarkNoteSnapshot of(const BookmarkNote& note, const QUuid& bookmarkID);

    // The query, normalised like tag names (NFKC, trimmed, locale-independent lower case), occurs
    // in the normalised quote or comment; a blank query never matches. Prefix, suffix and source
    // are not searched.
    bool matches(const QString& query) const;

    // About `length` characters of the matching text (quote first, then comment) from 30
    // characters before the first match, with "…" where the text goes on. Absent without a
    // match or when `length` is below 1.
    std::optional<QString> excerpt(const QString& query, qsizetype length) const;

    // Texts compare by canonical equivalence, times exactly.
    friend bool operator==(const BookmarkNoteSnapshot& a, const BookmarkNoteSnapshot& b);
};

}  // namespace pellora
