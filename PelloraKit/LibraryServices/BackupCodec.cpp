/*
 * Guards the border between backup bytes and `LibraryBackup` values. `decodeFile` collects the
 * bytes and hands them to `decode`, which parses, checks the header and ends in `validate`;
 * `encode` runs `validate` first and writes its result. Validation works on a copy: it brings ids
 * into one form, then tests repeats and references, which compare as plain text and so depend on
 * that form. The helpers report a broken rule by throwing, so no partly checked backup is
 * returned.
 */
#include "PelloraKit/LibraryServices/BackupCodec.h"

#include "PelloraKit/Library/CategoryAssignmentSource.h"
#include "PelloraKit/Library/CategoryColorKey.h"
#include "PelloraKit/Library/TagName.h"
#include "PelloraKit/LibraryServices/BookmarkNoteService.h"
#include "PelloraShareCore/Links/UrlComponents.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Uuid.h"

#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace pellora::BackupCodec {

namespace {

const QString currentFormat = QStringLiteral("pellora-library");
// Known only so that it can be refused as another version instead of as a foreign file.
const QString olderFormat = QStringLiteral("pellora-backup");
constexpr qint64 currentVersion = 1;
constexpr qsizetype readChunkSize = 65536;

[[noreturn]] void fail(BackupFailure::Case failure)
{
    throw BackupFailure(failure);
}

void require(bool condition)
{
    if (!condition)
        fail(BackupFailure::Case::invalidFile);
}

// 0001-01-01T00:00:00.000Z up to, not including, 10000-01-01T00:00:00.000Z.
bool inTimeRange(qint64 milliseconds)
{
    // The sum is unsigned, so one comparison tests both ends. The first moment, -62135596800000,
    // becomes 0 and passes; one millisecond earlier wraps to 2^64 - 1 and fails.
    return quint64(milliseconds) + quint64(62135596800000) < quint64(315537897600000);
}

void requireTime(qint64 milliseconds)
{
    require(inTimeRange(milliseconds));
}

void requireTime(const std::optional<qint64>& milliseconds)
{
    if (milliseconds)
        requireTime(*milliseconds);
}

void normalize(QString& id)
{
    id = normalizedID(id);
}

void normalize(std::optional<QString>& id)
{
    if (id)
        normalize(*id);
}

bool isWebURL(const QString& text)
{
    const auto components = UrlComponents::parse(text);
    if (!components || !components->scheme || !components->hasNonEmptyHost())
        return false;
    const QString scheme = Text::lowercased(*components->scheme);
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Counts Unicode scalars, not UTF-16 units: an emoji stored as a surrogate pair uses one of the
// limit, not two.
bool withinLimit(const QString& text, qsizetype limit)
{
    return Text::scalarCount(text) <= limit;
}

bool withinLimit(const std::optional<QString>& text, qsizetype limit)
{
    return !text || withinLimit(*text, limit);
}

// The set of the ids; a repeated id is invalidFile.
template <class Records, class IdOf>
QSet<QString> uniqueIDs(const Records& records, IdOf idOf)
{
    QSet<QString> ids;
    ids.reserve(qsizetype(records.size()));
    for (const auto& record : records) {
        // Inserting an id already present leaves the size as it was, which is how a repeat shows.
        const qsizetype before = ids.size();
        ids.insert(idOf(record));
        require(ids.size() > before);
    }
    return ids;
}

void checkHeader(const QString& format, qint64 version)
{
    // Tested before the comparison below, which would report the older format as invalidFile; its
    // version number plays no part.
    if (format == olderFormat)
        fail(BackupFailure::Case::unsupportedVersion);
    require(format == currentFormat);
    if (version != currentVersion)
        fail(BackupFailure::Case::unsupportedVersion);
}

}  // namespace

Header Header::fromJson(const JsonReader& in)
{
    return {in.required<QString>("format"), in.required<qint64>("version")};
}

QString normalizedID(const QString& text)
{
    // The length test shuts out other spellings, such as 38 characters with braces or 32 bare
    // digits, before the parser sees them.
    require(text.size() == 36);
    const std::optional<QUuid> uuid = Uuid::parse(text);
    require(uuid.has_value());
    return Uuid::text(*uuid).toLower();
}

LibraryBackup validate(const LibraryBackup& backup)
{
    checkHeader(backup.format, backup.version);
    // The type allows no note list, but a valid backup has one, even if empty; the loop below and
    // a restore dereference it on that ground.
    require(backup.notes.has_value());
    requireTime(backup.createdAt);

    LibraryBackup copy = backup;
    for (BackupCategory& category : copy.categories) {
        normalize(category.id);
        // Put in lower case first, since the lookup of the colour key below uses this text.
        category.colorKeyRaw = Text::lowercased(category.colorKeyRaw);
        normalize(category.replacementCategoryID);
        require(!Text::trimmed(category.name).isEmpty());
        require(category.iconKindRaw == QLatin1String("symbol") || category.iconKindRaw == QLatin1String("material")
                || category.iconKindRaw == QLatin1String("emoji"));
        require(fromRaw<CategoryColorKey>(category.colorKeyRaw).has_value());
        requireTime(category.createdAt);
        requireTime(category.updatedAt);
        requireTime(category.archivedAt);
    }
    for (BackupTag& tag : copy.tags) {
        normalize(tag.id);
        require(!TagName::normalize(tag.name).isEmpty());
    }
    for (BackupBookmark& bookmark : copy.bookmarks) {
        normalize(bookmark.id);
        normalize(bookmark.categoryID);
        for (QString& tagID : bookmark.tagIDs)
            normalize(tagID);
        require(!bookmark.categoryAssignmentSource
                || fromRaw<CategoryAssignmentSource>(*bookmark.categoryAssignmentSource));
        require(isWebURL(bookmark.urlString));
        requireTime(bookmark.createdAt);
        requireTime(bookmark.updatedAt);
        requireTime(bookmark.readAt);
        // Run after the ids are normalised, so two spellings of one id that differ in case count
        // as a repeat.
        uniqueIDs(bookmark.tagIDs, [](const QString& id) { return id; });
    }
    // The sets are built once all three lists are normalised; the reference checks below look up
    // normalised text in them.
    const QSet<QString> bookmarkIDs = uniqueIDs(copy.bookmarks, [](const BackupBookmark& b) { return b.id; });
    const QSet<QString> categoryIDs = uniqueIDs(copy.categories, [](const BackupCategory& c) { return c.id; });
    const QSet<QString> tagIDs = uniqueIDs(copy.tags, [](const BackupTag& t) { return t.id; });

    for (BackupNote& note : *copy.notes) {
        normalize(note.id);
        normalize(note.bookmarkID);
        require(bookmarkIDs.contains(note.bookmarkID));
        require(BookmarkNoteService::isValidSourceURL(note.sourceURLString));
        require(!Text::trimmed(note.quoteText).isEmpty());
        // As written: the note service trims before it counts, a backup is taken as it is.
        require(withinLimit(note.quoteText, BookmarkNoteService::maximumTextLength));
        require(withinLimit(note.commentText, BookmarkNoteService::maximumTextLength));
        require(withinLimit(note.quotePrefix, BookmarkNoteService::maximumContextLength));
        require(withinLimit(note.quoteSuffix, BookmarkNoteService::maximumContextLength));
        requireTime(note.createdAt);
        requireTime(note.updatedAt);
    }
    uniqueIDs(*copy.notes, [](const BackupNote& n) { return n.id; });

    for (const BackupBookmark& bookmark : copy.bookmarks) {
        require(!bookmark.categoryID || categoryIDs.contains(*bookmark.categoryID));
        for (const QString& tagID : bookmark.tagIDs)
            require(tagIDs.contains(tagID));
    }
    // Replacements wait until the full set exists, as a category may name one listed after it.
    for (const BackupCategory& category : copy.categories)
        require(!category.replacementCategoryID || categoryIDs.contains(*category.replacementCategoryID));
    return copy;
}

QByteArray encode(const LibraryBackup& backup)
{
    const LibraryBackup normalized = validate(backup);
    QByteArray bytes;
    try {
        bytes = Json::write(normalized.toJson(), {.sortedKeys = true});
    } catch (const Error&) {
        // Text that has no UTF-8 form (a lone surrogate) cannot be written.
        fail(BackupFailure::Case::invalidFile);
    }
    if (bytes.size() > maximumFileSize)
        fail(BackupFailure::Case::tooLarge);
    return bytes;
}

LibraryBackup decode(const QByteArray& data)
{
    if (data.size() > maximumFileSize)
        fail(BackupFailure::Case::tooLarge);
    try {
        const JsonValue document = Json::parse(data);
        const JsonReader reader(document);
        // The header alone is decoded first, so a backup of another version whose other members do
        // not fit is reported as unsupportedVersion, not invalidFile.
        const Header header = reader.decode<Header>();
        checkHeader(header.format, header.version);
        return validate(reader.decode<LibraryBackup>());
    } catch (const BackupFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the file, so it is not turned into invalidFile.
        throw;
    } catch (const std::exception&) {
        fail(BackupFailure::Case::invalidFile);
    }
}

LibraryBackup decodeFile(const QString& path)
{
    const QByteArray nativePath = path.toLocal8Bit();
    int fd;
    // An open interrupted by a signal is tried again.
    do
        fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(BackupFailure::Case::invalidFile);
    // Closes the descriptor on every way out, including the throws in the loop.
    const ScopeGuard closeFile([fd] { ::close(fd); });

    QByteArray collected;
    QByteArray chunk(readChunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), size_t(readChunkSize));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("read"), path);
        }
        if (n == 0)
            break;
        // Tested before appending, so `collected` stays within the limit however long the file is.
        // With 52,428,800 bytes held, one more byte is refused.
        if (collected.size() + n > maximumFileSize)
            fail(BackupFailure::Case::tooLarge);
        collected.append(chunk.constData(), qsizetype(n));
    }
    return decode(collected);
}

}  // namespace pellora::BackupCodec
