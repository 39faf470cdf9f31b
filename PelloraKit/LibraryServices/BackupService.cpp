/*
 * Copies the library into a backup value and merges a backup into the library. Export fetches the
 * records in a fresh context, keeps one per id and converts each with a `backupOf` overload.
 * Restore validates first, then adds what the library lacks in the order categories, tags,
 * bookmarks, notes, because a new bookmark needs its tags and a note needs its bookmark. Lookup
 * tables, filled from the library and extended with each addition, decide what is already there.
 * One save at the end commits the run, and a failure before that rolls it back.
 */
#include "PelloraKit/LibraryServices/BackupService.h"

#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryServices/BackupCodec.h"
#include "PelloraKit/LibraryServices/BookmarkNoteService.h"
#include "PelloraKit/LibraryServices/IdTextOrder.h"
#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"
#include "PelloraShareCore/Links/BookmarkURLIdentity.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pellora {

namespace {

const QString builtInKeyPrefix = QStringLiteral("category.");

QString idText(const QUuid& id)
{
    return Uuid::text(id).toLower();
}

std::optional<QString> idText(const std::optional<QUuid>& id)
{
    return id ? std::optional(idText(*id)) : std::nullopt;
}

// Milliseconds since 1970, halves away from zero. A time no 64-bit count can hold becomes one
// that validation refuses.
qint64 milliseconds(Date date)
{
    const double value = std::round(date.unixTime() * 1000.0);
    // Checked before the cast, since converting a double that is out of range is undefined. The
    // upper bound is exclusive: 2^63 is a double but one more than the largest count.
    if (!std::isfinite(value) || value < -0x1p63 || value >= 0x1p63)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

std::optional<qint64> milliseconds(const std::optional<Date>& date)
{
    return date ? std::optional(milliseconds(*date)) : std::nullopt;
}

Date dateOf(qint64 milliseconds)
{
    // Divides as doubles to keep the fraction: 1500 becomes 1.5 s, not 1.
    return Date::fromUnixTime(double(milliseconds) / 1000.0);
}

std::optional<Date> dateOf(const std::optional<qint64>& milliseconds)
{
    return milliseconds ? std::optional(dateOf(*milliseconds)) : std::nullopt;
}

// One record per id (a strictly later date replaces the one kept, so on a tie the first fetched
// stays), in ascending lower-case id text.
template <class R, class DateOf>
QList<std::shared_ptr<R>> reduced(const QList<std::shared_ptr<R>>& records, DateOf dateOf)
{
    // Holds each id's position in `kept`, so a later record can take the place of an earlier one.
    // For one id with dates 5, 7, 7 the second replaces the first and the third is dropped.
    QHash<QUuid, qsizetype> slot;
    QList<std::shared_ptr<R>> kept;
    for (const auto& record : records) {
        const auto at = slot.constFind(record->id());
        if (at == slot.cend()) {
            slot.insert(record->id(), kept.size());
            kept.append(record);
        } else if (dateOf(*kept[*at]) < dateOf(*record)) {
            kept[*at] = record;
        }
    }
    // Lower-case id text sorts as the upper-case text does: hyphens and digits come before letters.
    return IdTextOrder::sorted(std::move(kept));
}

BackupBookmark backupOf(const Bookmark& bookmark, const CompanionSummarySnapshot& summaries)
{
    // Missing tags count as none. Sorting makes the list independent of the order in which the
    // tags come, and repeats go because `BackupCodec::validate` refuses a bookmark that lists a
    // tag twice.
    QStringList tagIDs;
    for (const auto& tag : bookmark.tags().value_or(QList<std::shared_ptr<Tag>>()))
        tagIDs.append(idText(tag->id()));
    tagIDs.sort();
    tagIDs.removeDuplicates();
    // A selected companion summary takes the place of the bookmark's own text, which is used when
    // there is no selection.
    const auto selection = summaries.selection(bookmark);
    const auto source = bookmark.categoryAssignmentSource();
    return {idText(bookmark.id()),
            bookmark.urlString(),
            bookmark.title(),
            bookmark.sourceText(),
            selection ? std::optional(selection->text) : bookmark.tldr(),
            idText(bookmark.categoryID()),
            bookmark.faviconURL(),
            bookmark.imageURL(),
            bookmark.isRead(),
            milliseconds(bookmark.readAt()),
            milliseconds(bookmark.createdAt()),
            milliseconds(bookmark.updatedAt()),
            std::vector<QString>(tagIDs.begin(), tagIDs.end()),
            source ? std::optional(toRaw(*source)) : std::nullopt};
}

BackupCategory backupOf(const SavedCategory& category)
{
    // A key "category.news" would be kept as "news"; `categoryFrom` puts the prefix back.
    std::optional<QString> builtInKey = category.builtInKeyRaw();
    if (builtInKey && builtInKey->startsWith(builtInKeyPrefix))
        builtInKey->remove(0, builtInKeyPrefix.size());
    return {idText(category.id()),
            category.name(),
            builtInKey,
            category.iconKindRaw(),
            category.iconValue(),
            category.colorKeyRaw(),
            category.sortOrder(),
            category.isArchived(),
            milliseconds(category.archivedAt()),
            idText(category.replacementCategoryID()),
            milliseconds(category.createdAt()),
            milliseconds(category.updatedAt())};
}

BackupTag backupOf(const Tag& tag)
{
    const QStringList aliases = tag.aliases().value_or(QStringList());
    return {idText(tag.id()), tag.name(), std::vector<QString>(aliases.begin(), aliases.end())};
}

BackupNote backupOf(const BookmarkNoteSnapshot& note)
{
    return {idText(note.id),
            idText(note.bookmarkID),
            note.quoteText,
            note.commentText,
            note.sourceURLString,
            milliseconds(note.createdAt),
            milliseconds(note.updatedAt),
            note.quotePrefix,
            note.quoteSuffix};
}

// Validated ids always parse.
QUuid uuidOf(const QString& text)
{
    return Uuid::parse(text).value_or(QUuid());
}

std::optional<QUuid> uuidOf(const std::optional<QString>& text)
{
    return text ? std::optional(uuidOf(*text)) : std::nullopt;
}

std::shared_ptr<SavedCategory> categoryFrom(const BackupCategory& backup)
{
    // A backup category of kind "material" comes back as a symbol with the icon "folder", so its
    // own icon value is dropped; the other two kinds keep theirs. `recordID` is new, as the backup
    // has only `id`.
    const bool emoji = backup.iconKindRaw == QLatin1String("emoji");
    auto category = SavedCategory::make({
        .id = uuidOf(backup.id),
        .recordID = Uuid::random(),
        .name = backup.name,
        .builtInKeyRaw = backup.builtInKey ? std::optional(builtInKeyPrefix + *backup.builtInKey) : std::nullopt,
        .iconKind = emoji ? CategoryIconKind::emoji : CategoryIconKind::symbol,
        .iconValue = backup.iconKindRaw == QLatin1String("material") ? QStringLiteral("folder") : backup.iconValue,
        .sortOrder = backup.sortOrder,
        .isArchived = backup.isArchived,
        .archivedAt = dateOf(backup.archivedAt),
        .replacementCategoryID = uuidOf(backup.replacementCategoryID),
        .createdAt = dateOf(backup.createdAt),
        .updatedAt = dateOf(backup.updatedAt),
    });
    category->setColorKeyRaw(backup.colorKeyRaw);
    return category;
}

std::shared_ptr<Bookmark> bookmarkFrom(const BackupBookmark& backup, QList<std::shared_ptr<Tag>> tags)
{
    const QUuid id = uuidOf(backup.id);
    const std::optional<QUuid> categoryID = uuidOf(backup.categoryID);
    // A stated source wins. Without one, a category counts as assigned by hand, and no category
    // leaves the source empty.
    std::optional<CategoryAssignmentSource> source;
    if (backup.categoryAssignmentSource)
        source = fromRaw<CategoryAssignmentSource>(*backup.categoryAssignmentSource);
    else if (categoryID)
        source = CategoryAssignmentSource::manual;
    const bool hasSummary = !Text::trimmed(backup.tldr.value_or(QString())).isEmpty();
    // A backup has no time or origin for the category assignment, so `updatedAt` and the
    // bookmark's own id stand in when there is a source.
    auto bookmark = Bookmark::make({
        .id = id,
        .urlString = backup.urlString,
        .title = backup.title,
        .sourceText = backup.sourceText,
        .tldr = backup.tldr,
        .categoryID = categoryID,
        .categoryAssignmentSource = source,
        .categoryAssignmentUpdatedAt = source ? std::optional(dateOf(backup.updatedAt)) : std::nullopt,
        .categoryAssignmentOriginBookmarkID = source ? std::optional(id) : std::nullopt,
        .faviconURL = backup.faviconURL,
        .imageURL = backup.imageURL,
        .isRead = backup.isRead,
        .readAt = dateOf(backup.readAt),
        .processingStatus = hasSummary ? ProcessingStatus::ready : ProcessingStatus::pending,
        .createdAt = dateOf(backup.createdAt),
        .updatedAt = dateOf(backup.updatedAt),
        .tags = std::move(tags),
    });
    bookmark->setProcessingProfileRaw(std::nullopt);
    return bookmark;
}

}  // namespace

BackupService::BackupService(std::shared_ptr<ModelContainer> container, const Clock& clock)
    : BackupService(std::move(container), defaultLibrarySave(), clock, NotificationCenter::defaultCenter())
{}

// The clock and the centre are held as plain pointers, so both must outlive this service.
BackupService::BackupService(std::shared_ptr<ModelContainer> container, LibrarySave save, const Clock& clock,
                             NotificationCenter& center)
    : container_(std::move(container)), save_(std::move(save)), clock_(&clock), center_(&center)
{}

// The result is not validated here; `BackupCodec::encode` does that, so a library value that
// breaks a rule surfaces there. Main thread only.
LibraryBackup BackupService::exportLibrary(const CompanionSummarySnapshot& summaries) const
{
    requireMainThread("BackupService::exportLibrary");
    ModelContext context(container_);
    // Validation refuses repeated ids, so records sharing an id are reduced to one here.
    const auto bookmarks = reduced(context.fetch<Bookmark>(), [](const Bookmark& b) { return b.updatedAt(); });
    const auto categories
        = reduced(context.fetch<SavedCategory>(), [](const SavedCategory& c) { return c.updatedAt(); });
    // Tags get one constant date, so no record counts as later and the first fetched for an id
    // stays.
    const auto tags = reduced(context.fetch<Tag>(), [](const Tag&) { return 0; });
    QList<BookmarkNoteSnapshot> notes;
    try {
        notes = BookmarkNoteService::fetchSnapshots(context, true);
    } catch (...) {
        throw BackupFailure(BackupFailure::Case::storage);
    }

    LibraryBackup backup;
    backup.format = QStringLiteral("pellora-library");
    backup.version = 1;
    backup.createdAt = milliseconds(clock_->now());
    backup.bookmarks.reserve(size_t(bookmarks.size()));
    for (const auto& bookmark : bookmarks)
        backup.bookmarks.push_back(backupOf(*bookmark, summaries));
    backup.categories.reserve(size_t(categories.size()));
    for (const auto& category : categories)
        backup.categories.push_back(backupOf(*category));
    backup.tags.reserve(size_t(tags.size()));
    for (const auto& tag : tags)
        backup.tags.push_back(backupOf(*tag));
    // Created even when there are no notes, because validation refuses a backup without the list.
    backup.notes.emplace();
    backup.notes->reserve(size_t(notes.size()));
    for (const auto& note : notes)
        backup.notes->push_back(backupOf(note));
    return backup;
}

BackupRestoreResult BackupService::restoreLibrary(const LibraryBackup& backup)
{
    requireMainThread("BackupService::restoreLibrary");
    // Outside the try block, so a bad backup keeps its own failure case and is reported before the
    // library is touched.
    const LibraryBackup validated = BackupCodec::validate(backup);

    ModelContext context(container_);
    int inserted = 0;
    try {
        // Bookmarks: of several with one id or one URL identity, the most recently updated
        // (the later fetched on a tie) is the match.
        auto libraryBookmarks = context.fetch<Bookmark>();
        // Oldest first: each insert below overwrites an earlier entry with the same key, so the
        // newest is left in both tables.
        std::stable_sort(libraryBookmarks.begin(), libraryBookmarks.end(),
                         [](const auto& a, const auto& b) { return a->updatedAt() < b->updatedAt(); });
        QHash<QUuid, std::shared_ptr<Bookmark>> bookmarksByID;
        QHash<QString, std::shared_ptr<Bookmark>> bookmarksByIdentity;
        for (const auto& bookmark : libraryBookmarks) {
            bookmarksByID.insert(bookmark->id(), bookmark);
            bookmarksByIdentity.insert(BookmarkURLIdentity::normalize(bookmark->urlString()), bookmark);
        }
        // Maps the id of each backup bookmark to the library bookmark found or made for it; the
        // notes are attached through it.
        QHash<QUuid, std::shared_ptr<Bookmark>> standsFor;

        QSet<QUuid> categoryIDs;
        for (const auto& category : context.fetch<SavedCategory>())
            categoryIDs.insert(category->id());
        // Categories match by id alone, and one already present keeps its library values.
        for (const BackupCategory& backupCategory : validated.categories) {
            const QUuid id = uuidOf(backupCategory.id);
            if (categoryIDs.contains(id))
                continue;
            context.insert(categoryFrom(backupCategory));
            categoryIDs.insert(id);
        }

        // Tags: of several library tags with one normalised name, the greatest id text matches.
        QHash<QUuid, std::shared_ptr<Tag>> tagsByID;
        QHash<QString, std::shared_ptr<Tag>> tagsByName;
        for (const auto& tag : IdTextOrder::sorted(context.fetch<Tag>())) {
            tagsByID.insert(tag->id(), tag);
            tagsByName.insert(TagName::normalize(tag->name()), tag);
        }
        for (const BackupTag& backupTag : validated.tags) {
            const QUuid id = uuidOf(backupTag.id);
            const QString name = TagName::normalize(backupTag.name);
            const QStringList aliases(backupTag.aliases.begin(), backupTag.aliases.end());
            // An id match comes before a name match. The library tag found keeps its name and is
            // given the aliases to merge.
            std::shared_ptr<Tag> found = tagsByID.value(id);
            if (!found)
                found = tagsByName.value(name);
            if (found) {
                found->mergeAliases(aliases);
                // Filed under the backup's id too, so bookmarks in the backup that list this id
                // get the library tag.
                tagsByID.insert(id, found);
                continue;
            }
            auto tag = Tag::make(id, backupTag.name, aliases);
            context.insert(tag);
            tagsByID.insert(id, tag);
            tagsByName.insert(name, tag);
        }

        for (const BackupBookmark& backupBookmark : validated.bookmarks) {
            const QUuid id = uuidOf(backupBookmark.id);
            const QString identity = BookmarkURLIdentity::normalize(backupBookmark.urlString);
            // A match by id wins over one by URL identity. The bookmark found keeps its own
            // values, though notes of the backup can still be added to it.
            std::shared_ptr<Bookmark> found = bookmarksByID.value(id);
            if (!found)
                found = bookmarksByIdentity.value(identity);
            if (found) {
                standsFor.insert(id, found);
                continue;
            }
            // Two backup tags whose names normalise alike resolve to one library tag: keep it once.
            QList<std::shared_ptr<Tag>> tags;
            for (const QString& tagID : backupBookmark.tagIDs) {
                const auto tag = tagsByID.value(uuidOf(tagID));
                if (tag && !tags.contains(tag))
                    tags.append(tag);
            }
            auto bookmark = bookmarkFrom(backupBookmark, std::move(tags));
            context.insert(bookmark);
            // Entered in the tables at once, so later backup bookmarks can match it. If A and B
            // share a URL identity and the library is empty, A is inserted, B is skipped, and the
            // notes of both go to A.
            bookmarksByID.insert(id, bookmark);
            bookmarksByIdentity.insert(identity, bookmark);
            standsFor.insert(id, bookmark);
            ++inserted;
        }

        // A note whose id is already in the library is skipped, so restoring the same backup twice
        // does not add it again.
        QSet<QUuid> noteIDs;
        for (const auto& note : context.fetch<BookmarkNote>())
            noteIDs.insert(note->id());
        for (const BackupNote& backupNote : *validated.notes) {
            const QUuid id = uuidOf(backupNote.id);
            if (noteIDs.contains(id))
                continue;
            // Validation tied each note to a backup bookmark, and the loop above gave each of
            // those an entry, so a validated note finds one.
            const auto bookmark = standsFor.value(uuidOf(backupNote.bookmarkID));
            if (!bookmark)
                throw BackupFailure(BackupFailure::Case::invalidFile);
            auto note
                = BookmarkNote::make(id, bookmark, backupNote.quoteText, backupNote.commentText,
                                     backupNote.sourceURLString, dateOf(backupNote.createdAt),
                                     dateOf(backupNote.updatedAt), backupNote.quotePrefix, backupNote.quoteSuffix);
            context.insert(note);
            noteIDs.insert(id);
        }

        // The single save comes after all the inserts, so an error at an earlier step rolls back
        // the whole run instead of leaving half of it.
        save_(context);
    } catch (...) {
        context.rollback();
        throw BackupFailure(BackupFailure::Case::storage);
    }

    // A local copy, so the queued call does not refer to this service, which may be gone when it
    // runs. It is posted even if no bookmark was inserted, since categories, tags or notes may
    // have changed.
    NotificationCenter* center = center_;
    EventLoop::postToMainThread([center] { center->post(persistentStoreDidChange()); });
    // Each backup bookmark was either inserted or matched, so the rest were skipped: 5 with 3
    // inserted gives 2.
    return {inserted, int(validated.bookmarks.size()) - inserted};
}

}  // namespace pellora
