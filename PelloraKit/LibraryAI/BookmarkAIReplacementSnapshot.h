#pragma once

#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "platform/foundation/Date.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace pellora {

class Bookmark;

// The fields of a ready bookmark that a replacement of its AI results rests on. Work that
// suspends takes one first and writes (or records a failure) only while the stored bookmark
// still matches it, so a user's edit made meanwhile is never overwritten.
struct BookmarkAIReplacementSnapshot {
    QUuid id;
    QString urlString;
    QString title;
    std::optional<QString> tldr;
    // Each tag's name through TagName::normalize, in ascending scalar order of the NFC forms.
    QStringList tagNames;
    std::optional<QString> category;
    std::optional<QUuid> categoryID;
    std::optional<CategoryAssignmentSource> categoryAssignmentSource;
    std::optional<Date> categoryAssignmentUpdatedAt;
    std::optional<QUuid> categoryAssignmentOriginBookmarkID;
    ProcessingStatus processingStatus = ProcessingStatus::pending;
    std::optional<QString> processingFailureRaw;
    Date createdAt;
    std::optional<Date> arrivedAt;

    static BookmarkAIReplacementSnapshot of(const Bookmark& bookmark);
    // The normalised, sorted tag names of a bookmark.
    static QStringList tagNamesOf(const Bookmark& bookmark);

    // Texts canonically equal, dates exact, absent equal only to absent. A category the user
    // chose (the bookmark's current source is manual) is not compared: a replacement leaves it
    // alone anyway.
    bool matches(const Bookmark& bookmark) const;
};

}  // namespace pellora
