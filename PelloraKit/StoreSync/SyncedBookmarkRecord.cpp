/*
 * Copies a live bookmark into a plain value and defines when two such values are equal. The merge
 * code works on these copies, so later writes to the bookmark do not reach a record already taken.
 * Equality also serves the defaulted comparison of SyncedBookmarkMergeResult, which holds a
 * record.
 */
#include "PelloraKit/StoreSync/SyncedBookmarkRecord.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace pellora {

// Reads the bookmark's tags relationship, so a caller that converts many bookmarks does well to
// load those links in bulk first, as the consolidator does.
SyncedBookmarkRecord SyncedBookmarkRecord::from(const Bookmark& bookmark)
{
    QStringList tagNames;
    // A bookmark without a tags value is treated as having an empty list. Names are taken as they
    // are; tagUnion normalises them later.
    for (const auto& tag : bookmark.tags().value_or(QList<std::shared_ptr<Tag>>()))
        tagNames.append(tag->name());
    // Designated initialisers must follow the declaration order of the struct. A field left out
    // here would silently take its default value and be merged as if the bookmark had none.
    return {.id = bookmark.id(),
            .urlString = bookmark.urlString(),
            .title = bookmark.title(),
            .sourceText = bookmark.sourceText(),
            .tldr = bookmark.tldr(),
            .category = bookmark.category(),
            .categoryID = bookmark.categoryID(),
            .categoryAssignmentSource = bookmark.categoryAssignmentSource(),
            .categoryAssignmentUpdatedAt = bookmark.categoryAssignmentUpdatedAt(),
            .categoryAssignmentOriginBookmarkID = bookmark.categoryAssignmentOriginBookmarkID(),
            .faviconURL = bookmark.faviconURL(),
            .imageURL = bookmark.imageURL(),
            .isRead = bookmark.isRead(),
            .readAt = bookmark.readAt(),
            .processingStatus = bookmark.processingStatus(),
            .failureReason = bookmark.failureReason(),
            .processingFailure = bookmark.processingFailure(),
            .extractionPolicyVersion = bookmark.extractionPolicyVersion(),
            .processingProfileRaw = bookmark.processingProfileRaw(),
            .arrivedAt = bookmark.arrivedAt(),
            .createdAt = bookmark.createdAt(),
            .updatedAt = bookmark.updatedAt(),
            .tagNames = tagNames,
            .companionInputFingerprint = bookmark.companionInputFingerprint()};
}

// Written by hand because QString's own comparison looks at code units: an accented letter stored
// as one character or as letter plus combining mark must count as the same text. A field added to
// the struct has to be added here as well, or differences in it go unnoticed.
bool operator==(const SyncedBookmarkRecord& a, const SyncedBookmarkRecord& b)
{
    using Text::canonicallyEqual;
    using Text::sameOptionalText;
    // Order matters: [a, b] and [b, a] differ. The sizes are compared first because this form of
    // std::equal takes no end for the second list and would read past a shorter one.
    const bool sameTags = a.tagNames.size() == b.tagNames.size()
        && std::equal(a.tagNames.begin(), a.tagNames.end(), b.tagNames.begin(),
                      [](const QString& x, const QString& y) { return canonicallyEqual(x, y); });
    return a.id == b.id && canonicallyEqual(a.urlString, b.urlString) && canonicallyEqual(a.title, b.title)
        && sameOptionalText(a.sourceText, b.sourceText) && sameOptionalText(a.tldr, b.tldr)
        && sameOptionalText(a.category, b.category) && a.categoryID == b.categoryID
        && a.categoryAssignmentSource == b.categoryAssignmentSource
        && a.categoryAssignmentUpdatedAt == b.categoryAssignmentUpdatedAt
        && a.categoryAssignmentOriginBookmarkID == b.categoryAssignmentOriginBookmarkID
        && sameOptionalText(a.faviconURL, b.faviconURL) && sameOptionalText(a.imageURL, b.imageURL)
        && a.isRead == b.isRead && a.readAt == b.readAt && a.processingStatus == b.processingStatus
        && sameOptionalText(a.failureReason, b.failureReason) && a.processingFailure == b.processingFailure
        && a.extractionPolicyVersion == b.extractionPolicyVersion
        && sameOptionalText(a.processingProfileRaw, b.processingProfileRaw) && a.arrivedAt == b.arrivedAt
        && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && sameTags
        && sameOptionalText(a.companionInputFingerprint, b.companionInputFingerprint);
}

}  // namespace pellora
