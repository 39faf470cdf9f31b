#pragma once

#include "PelloraKit/Library/BookmarkCategory.h"
#include "platform/foundation/Date.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <stop_token>

namespace pellora {

class Bookmark;
class Tag;
struct ActivityRecord;

// A search filter; see SqliteBookmarkRepository::searchBookmarks for the exact rules.
struct BookmarkQuery {
    std::optional<QString> text{};
    std::optional<BookmarkCategory> category{};
    QStringList tags{};
    std::optional<Date> createdAfter{};   // inclusive
    std::optional<Date> createdBefore{};  // inclusive
    bool unreadOnly = false;
    bool includeNotes = false;

    friend bool operator==(const BookmarkQuery&, const BookmarkQuery&) = default;
};

// The category part of an AI result. The fallback id assigns no category.
struct BookmarkAICategoryReplacement {
    QUuid id{};
    QString name{};
    std::optional<Date> assignedAt{};
    std::optional<QUuid> originBookmarkID{};

    friend bool operator==(const BookmarkAICategoryReplacement&, const BookmarkAICategoryReplacement&) = default;
};

// The whole AI result for one bookmark, applied in one step.
struct BookmarkAIReplacement {
    QString tldr{};
    QStringList tagNames{};
    std::optional<BookmarkAICategoryReplacement> category{};
    // Extra aliases by the exact text of an entry of tagNames.
    QHash<QString, QStringList> tagAliases{};

    friend bool operator==(const BookmarkAIReplacement&, const BookmarkAIReplacement&) = default;
};

// One tag asked for, name and aliases as the caller has them (not normalised).
struct TagResolutionRequest {
    QString name{};
    QStringList aliases{};

    friend bool operator==(const TagResolutionRequest&, const TagResolutionRequest&) = default;
};

// The library's read and write interface for bookmarks, their tags and their reading activity.
// Main thread only, synchronous. Writing operations that fail discard every unsaved change of
// the shared context before they report the error.
class BookmarkRepository {
public:
    virtual ~BookmarkRepository() = default;

    virtual QList<ActivityRecord> activityRecords() = 0;
    // Newest first by arrival time (creation time where there is none), then by creation time.
    virtual QList<std::shared_ptr<Bookmark>> fetchBookmarks() = 0;
    virtual std::shared_ptr<Bookmark> bookmark(const QUuid& id) = 0;
    // The bookmarks of fetchBookmarks() whose link has the URL identity `key`
    // (BookmarkURLIdentity::normalize of the link is `key`), in the same order. Default: the
    // listing, each link normalised.
    virtual QList<std::shared_ptr<Bookmark>> bookmarksWithURLIdentity(const QString& key);
    virtual void save(const std::shared_ptr<Bookmark>& bookmark) = 0;
    virtual void deleteBookmark(const std::shared_ptr<Bookmark>& bookmark) = 0;
    virtual std::shared_ptr<Tag> resolveTag(const QString& name) = 0;
    // Default: resolveTag(name) with `name` and `aliases` merged in as aliases.
    virtual std::shared_ptr<Tag> resolveTag(const QString& name, const QStringList& aliases);
    // Default: one resolveTag per request, entries sharing a normalised key merged into one.
    virtual QList<std::shared_ptr<Tag>> resolveTags(const QList<TagResolutionRequest>& requests);
    // Cancellation is `stop`; a stop requested before the bookmark is written, or by the end of
    // a failure, ends the call with CancellationError.
    virtual void applyAIReplacement(const BookmarkAIReplacement& replacement, const std::shared_ptr<Bookmark>& bookmark,
                                    std::stop_token stop = {})
        = 0;
    virtual QList<std::shared_ptr<Bookmark>> searchBookmarks(const BookmarkQuery& query) = 0;
    virtual void rollback() = 0;

    // A query with that text and at most that one tag, nothing else.
    QList<std::shared_ptr<Bookmark>> searchBookmarks(const std::optional<QString>& text,
                                                     const std::optional<QString>& tag);
};

}  // namespace pellora
