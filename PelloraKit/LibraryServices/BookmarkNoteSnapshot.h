#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora {

// A value view of one note, as the library search reads it.
struct BookmarkNoteSnapshot {
    QUuid id;
    QUuid bookmarkID;  // the owning bookmark
    QString quoteText;
    std::optional<QString> commentText;

    // The text, normalised like tag names (NFKC, trimmed, locale-independent lower case), occurs
    // in the normalised quote or comment; an empty text never matches.
    bool matches(const QString& text) const;

    friend bool operator==(const BookmarkNoteSnapshot&, const BookmarkNoteSnapshot&) = default;
};

}  // namespace pellora
