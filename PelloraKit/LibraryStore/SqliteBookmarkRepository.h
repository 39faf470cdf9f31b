#pragma once

#include "PelloraKit/LibraryStore/BookmarkRepository.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TextKey.h"
#include "platform/foundation/TimeZone.h"

#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace pellora {

class BookmarkNote;
class BookmarkSearchTexts;
class ModelContext;

// The bookmark repository on the library's shared model context. Reads fetch whole record
// types (pending changes included) and filter and sort in memory; writes end with one save and
// roll the whole context back when they fail.
class SqliteBookmarkRepository final : public BookmarkRepository {
public:
    using SaveFunction = std::function<void()>;

    // What the repository works with; an empty member takes its default.
    struct Dependencies {
        SaveFunction saveModelContext;               // default: save the context
        std::function<TimeZone()> activityCalendar;  // default: the system's zone, asked each time
    };
    // Where tests step into applyAIReplacement; the application leaves them empty.
    struct TestSeams {
        std::function<void(const QString&)> didStageAIReplacementTag;  // once per tag name, in order; may throw
        std::function<void()> willCommitAIReplacement;                 // after the tags are staged
    };

    // The clock must outlive the repository.
    SqliteBookmarkRepository(ModelContext& context, const Clock& clock, Dependencies dependencies = {},
                             TestSeams seams = {});

    // Asked first by deleteBookmark; a throw stops the deletion with nothing changed.
    std::function<void(const QUuid&)> willDelete;

    QList<ActivityRecord> activityRecords() override;
    QList<std::shared_ptr<Bookmark>> fetchBookmarks() override;
    std::shared_ptr<Bookmark> bookmark(const QUuid& id) override;
    // Through each bookmark's kept URL identity, made again when its link changes.
    QList<std::shared_ptr<Bookmark>> bookmarksWithURLIdentity(const QString& key) override;
    void save(const std::shared_ptr<Bookmark>& bookmark) override;
    void deleteBookmark(const std::shared_ptr<Bookmark>& bookmark) override;
    std::shared_ptr<Tag> resolveTag(const QString& name) override;
    std::shared_ptr<Tag> resolveTag(const QString& name, const QStringList& aliases) override;
    QList<std::shared_ptr<Tag>> resolveTags(const QList<TagResolutionRequest>& requests) override;
    void applyAIReplacement(const BookmarkAIReplacement& replacement, const std::shared_ptr<Bookmark>& bookmark,
                            std::stop_token stop = {}) override;
    QList<std::shared_ptr<Bookmark>> searchBookmarks(const BookmarkQuery& query) override;
    using BookmarkRepository::searchBookmarks;
    void rollback() override;
    // Saves the library store through the dependency's save (by default the context's); its
    // failure is thrown. The shutdown checkpoint calls it.
    void save();

    bool didBootstrapActivity() const { return didBootstrapActivity_; }

    // One tag per group of requests sharing a normalised key, directly or through stored tags;
    // merges and creates tags without saving and appends the created ones to `stagedTags`.
    QList<std::shared_ptr<Tag>> resolveTagsWithoutSaving(const QList<TagResolutionRequest>& requests,
                                                         QList<std::shared_ptr<Tag>>& stagedTags);
    // What the activity of one bookmark is made from: its current values or its stored ones.
    struct ActivitySubject {
        QUuid id;
        Date createdAt;
        std::optional<Date> readAt;
        std::optional<QString> createdTimeZoneIdentifier;

        static ActivitySubject current(const Bookmark& bookmark);
        // Its values as `context` last read or saved them.
        static ActivitySubject stored(const Bookmark& bookmark, const ModelContext& context);
    };
    // Inserts the missing "added" and "read" events without saving; true when it inserted any.
    bool recordActivity(const QList<std::shared_ptr<Bookmark>>& bookmarks, bool inferred);
    bool recordActivity(const QList<ActivitySubject>& subjects, bool inferred);
    // Completes the activity of the stored bookmarks (all of them until the first bootstrap,
    // then only the stored copy of this one).
    void recordStoredActivity(const std::shared_ptr<Bookmark>& bookmark);

private:
    void saveContext();
    QSet<TextKey> normalizedKeys(const Tag& tag);

    // The tags of the last resolution, by place in that fetch: each one's keys, and for each key
    // the places of the tags that have it, in order. Kept while a fetch finds the same keys at
    // the same places, and without asking each tag for its keys while the tags at those places
    // have the names and aliases the keys were made from (`sources`).
    struct TagKeyIndex {
        struct Source {
            QString name;
            std::optional<QStringList> aliases;
        };
        QList<QSet<TextKey>> keys;
        QHash<TextKey, QList<qsizetype>> places;
        QList<Source> sources;
    };
    const TagKeyIndex& tagKeyIndex(const QList<std::shared_ptr<Tag>>& tags);

    // The notes of the last note fetch by the id they belong to (their bookmark's, or their
    // bookmark id without a bookmark), each with its place in that fetch. Kept while no note has
    // changed and no bookmark's id (BookmarkNote and Bookmark change counts), so that the fetch
    // lists the same notes with the same owners.
    struct NoteOwners {
        quint64 noteChanges = 0;
        quint64 bookmarkIDChanges = 0;
        bool made = false;
        QHash<QUuid, QList<std::pair<qsizetype, std::shared_ptr<BookmarkNote>>>> byOwner;
    };
    const NoteOwners& noteOwners(const QList<std::shared_ptr<BookmarkNote>>& notes);

    ModelContext* context_;
    const Clock* clock_;
    Dependencies dependencies_;
    TestSeams seams_;
    bool didBootstrapActivity_ = false;
    std::shared_ptr<BookmarkSearchTexts> searchTexts_;
    TagKeyIndex tagKeyIndex_;
    NoteOwners noteOwners_;
};

}  // namespace pellora
