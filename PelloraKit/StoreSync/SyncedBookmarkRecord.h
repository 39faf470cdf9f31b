#pragma once

#include "PelloraKit/Library/BookmarkProcessingFailure.h"
#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/ProcessingStatus.h"
#include "platform/foundation/Date.h"

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace pellora {

class Bookmark;

// A value snapshot of the bookmark fields that take part in merging duplicates. Enumerations and
// the failure hold their decoded values; tagNames are the names of the bookmark's tags as stored.
struct SyncedBookmarkRecord {
    QUuid id{};
    QString urlString{};  // as stored, not normalised
    QString title{};
    std::optional<QString> sourceText{};
    std::optional<QString> tldr{};
    std::optional<QString> category{};
    std::optional<QUuid> categoryID{};
    std::optional<CategoryAssignmentSource> categoryAssignmentSource{};
    std::optional<Date> categoryAssignmentUpdatedAt{};
    std::optional<QUuid> categoryAssignmentOriginBookmarkID{};
    std::optional<QString> faviconURL{};
    std::optional<QString> imageURL{};
    bool isRead = false;
    std::optional<Date> readAt{};
    ProcessingStatus processingStatus = ProcessingStatus::pending;
    std::optional<QString> failureReason{};
    std::optional<BookmarkProcessingFailure> processingFailure{};
    std::optional<qint64> extractionPolicyVersion{};
    std::optional<QString> processingProfileRaw{};
    std::optional<Date> arrivedAt{};
    Date createdAt{};
    Date updatedAt{};
    QStringList tagNames{};
    std::optional<QString> companionInputFingerprint{};

    // The bookmark's values: unknown raw texts read as the typed views read them, tagNames in
    // relationship order (empty without tags).
    static SyncedBookmarkRecord from(const Bookmark& bookmark);

    // Texts compare by canonical equivalence, dates as instants.
    friend bool operator==(const SyncedBookmarkRecord& a, const SyncedBookmarkRecord& b);
};

}  // namespace pellora
