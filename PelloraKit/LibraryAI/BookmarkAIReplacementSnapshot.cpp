/*
 * Captures the state of a bookmark before slow work and later tells whether the bookmark still has
 * it. Both the capture and the check get tag names from tagNamesOf, so the two lists are
 * normalised and ordered alike. The category fields are compared last, and only if the user has
 * not taken over the choice.
 */
#include "PelloraKit/LibraryAI/BookmarkAIReplacementSnapshot.h"

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace pellora {

// Sorting makes the result independent of the order of the tags. Repeated names are kept, so their
// number counts in a comparison; an absent tag list gives the same empty result as an empty one.
QStringList BookmarkAIReplacementSnapshot::tagNamesOf(const Bookmark& bookmark)
{
    QStringList names;
    if (const auto tags = bookmark.tags())
        for (const auto& tag : *tags)
            names.append(TagName::normalize(tag->name()));
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return Text::compareNfcScalars(a, b) < 0; });
    return names;
}

BookmarkAIReplacementSnapshot BookmarkAIReplacementSnapshot::of(const Bookmark& bookmark)
{
    // The values are matched to members by position, so they must follow the declaration order.
    // Neighbours of the same type, such as the URL and the title, would swap without a compile
    // error.
    return BookmarkAIReplacementSnapshot{bookmark.id(),
                                         bookmark.urlString(),
                                         bookmark.title(),
                                         bookmark.tldr(),
                                         tagNamesOf(bookmark),
                                         bookmark.category(),
                                         bookmark.categoryID(),
                                         bookmark.categoryAssignmentSource(),
                                         bookmark.categoryAssignmentUpdatedAt(),
                                         bookmark.categoryAssignmentOriginBookmarkID(),
                                         bookmark.processingStatus(),
                                         bookmark.processingFailureRaw(),
                                         bookmark.createdAt(),
                                         bookmark.arrivedAt()};
}

bool BookmarkAIReplacementSnapshot::matches(const Bookmark& bookmark) const
{
    const QStringList currentTags = tagNamesOf(bookmark);
    // The size test must come first: std::equal with three iterators would read past the end of a
    // shorter second list.
    const bool sameTags = currentTags.size() == tagNames.size()
        && std::equal(currentTags.begin(), currentTags.end(), tagNames.begin(),
                      [](const QString& a, const QString& b) { return Text::canonicallyEqual(a, b); });
    if (!(bookmark.id() == id && Text::canonicallyEqual(bookmark.urlString(), urlString)
          && Text::canonicallyEqual(bookmark.title(), title) && Text::sameOptionalText(bookmark.tldr(), tldr)
          && sameTags && bookmark.processingStatus() == processingStatus
          && Text::sameOptionalText(bookmark.processingFailureRaw(), processingFailureRaw)
          && bookmark.createdAt() == createdAt && bookmark.arrivedAt() == arrivedAt))
        return false;
    // Tests the bookmark's current source, not the captured one, so a category chosen by hand
    // after the capture does not break the match.
    if (bookmark.categoryAssignmentSource() == CategoryAssignmentSource::manual)
        return true;
    return Text::sameOptionalText(bookmark.category(), category) && bookmark.categoryID() == categoryID
        && bookmark.categoryAssignmentSource() == categoryAssignmentSource
        && bookmark.categoryAssignmentUpdatedAt() == categoryAssignmentUpdatedAt
        && bookmark.categoryAssignmentOriginBookmarkID() == categoryAssignmentOriginBookmarkID;
}

}  // namespace pellora
