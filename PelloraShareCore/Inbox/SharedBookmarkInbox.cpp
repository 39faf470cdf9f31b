/*
 * Keeps envelopes as files in a folder and hands them out oldest first. The importing side takes
 * an entry from nextPendingEntry, may record the import with markImported, and ends with
 * acknowledge, which removes the file. Each PendingEntry carries the exact bytes read, and the
 * last two steps act only while the file still holds them, so a share that rewrites the file in
 * between is kept for the next round. The public locking operations wrap unlocked helpers, which
 * assume that the lock is held. Files that do not decode are set aside during the listings.
 */
#include "PelloraShareCore/Inbox/SharedBookmarkInbox.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/AppGroup/SharedFileLock.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/Uuid.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pellora {

namespace {

PELLORA_LOGGING_CATEGORY(lcInbox, "SharedBookmarkInbox")

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

Date dateOf(const struct timespec& time)
{
    return Date(static_cast<double>(time.tv_sec - static_cast<time_t>(Date::unixOffset))
                + static_cast<double>(time.tv_nsec) / 1e9);
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// "A.json" passes; ".A.json" is hidden, while "A.JSON", "A.json.B" and a plain "json" lack the
// exact extension.
bool isPendingName(const QString& name)
{
    if (name.startsWith(u'.'))
        return false;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && QStringView(name).mid(dot + 1) == u"json";
}

// Reads a whole regular file of at most maximumFileSize bytes without following a final symbolic
// link. A larger file is no envelope (decodingFailed); other failures are the FileSystemError.
QByteArray readBounded(const QString& path)
{
    // Without waiting on a FIFO put in place of a listed file: reading one gives no bytes.
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("open"), path);
    // Closes the descriptor on every way out, the throws in the loop included.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* descriptor) {
        ::close(*descriptor);
        delete descriptor;
    });
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the read before any byte arrived; this is no failure, so it is
            // tried again.
            if (errno == EINTR)
                continue;
            throw FileSystemError::fromErrno(QStringLiteral("read"), path);
        }
        if (count == 0)
            return data;
        // Counts the bytes actually read instead of trusting a size asked for earlier, so a file
        // that grows during the read is caught too. Exactly 1048576 bytes still pass; one more
        // fails before it is appended.
        if (data.size() + count > SharedBookmarkInbox::maximumFileSize)
            throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::decodingFailed);
        data.append(buffer, count);
    }
}

// Turns a read failure into absent, which equals no entry's bytes. The callers' single comparison
// thus covers both a changed and a vanished file.
std::optional<QByteArray> currentBytes(const QString& path)
{
    try {
        return readBounded(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

QByteArray serialised(const JsonValue& object)
{
    return Json::write(object, {.sortedKeys = true});
}

// What the import mark adds to a file write() made: ,"_importedCanonicalID":"<36 characters>".
constexpr qint64 importMarkBytes = qint64(sizeof(R"(,"_importedCanonicalID":"")") - 1) + 36;

}  // namespace

BookmarkDraft SharedBookmarkInbox::PendingEntry::draft(const Clock& clock) const
{
    // A save always has a draft, so it is dereferenced unchecked.
    if (envelope.kind() == InboxEnvelope::Kind::save)
        return *envelope.draft();
    if (envelope.draft()) {
        BookmarkDraft draft = *envelope.draft();
        draft.id = envelope.bookmarkID();
        return draft;
    }
    BookmarkDraft draft;
    draft.id = envelope.bookmarkID();
    draft.urlString = envelope.urlString();
    // Taken at the time of the call, so two calls on the same entry can give different dates.
    draft.createdAt = clock.now();
    draft.createdTimeZoneIdentifier = TimeZone::system().identifier();
    return draft;
}

std::optional<Date> SharedBookmarkInbox::PendingEntry::modificationDate() const
{
    struct stat status {};
    if (::stat(encoded(fileURL).constData(), &status) != 0)
        return std::nullopt;
    return dateOf(status.st_mtim);
}

SharedBookmarkInbox::SharedBookmarkInbox(std::optional<QString> directoryURL, const Clock& clock,
                                         Environment environment)
    : clock_(&clock)
{
    // Calling an empty std::function throws, so the default is filled in once here and acknowledge
    // can call the member without a check.
    acknowledgementRemover_ = environment.acknowledgementRemover
        ? std::move(environment.acknowledgementRemover)
        : std::function<void(const QString&)>([](const QString& path) { FileSystem::remove(path); });
    if (directoryURL) {
        directoryURL_ = *directoryURL;
    } else {
        const auto container
            = environment.containerDirectory ? environment.containerDirectory() : AppGroupContainer::locate();
        if (!container)
            throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::appGroupUnavailable);
        directoryURL_ = *container + u'/' + QString::fromLatin1(directoryName);
    }
    // The folder has to exist before it is swept, and before any listing, which fails when the
    // folder cannot be opened.
    FileSystem::createDirectories(directoryURL_, FileSystem::DirectoryPermissions::OwnerOnly);
    // Each entry's file is written once under a fresh name, so no later write of the same file
    // clears what a writer killed mid-write left behind: the inbox sweeps its own folder.
    FileSystem::removeStaleTemporariesIn(directoryURL_);
}

// Gives back by value whatever the body returns. The deduced return type means this definition
// must stay above its uses. Bodies call only helpers that expect the lock to be held, not another
// locking operation, so the lock is taken once.
template <typename Body>
auto SharedBookmarkInbox::locked(Body&& body) const
{
    return SharedFileLock(directoryURL_).withLock(std::forward<Body>(body));
}

// The name depends on the id alone, so writing a second envelope with the same identifier replaces
// the first, whatever their kinds.
QString SharedBookmarkInbox::fileURL(const QUuid& identifier) const
{
    return directoryURL_ + u'/' + Uuid::text(identifier) + QStringLiteral(".json");
}

void SharedBookmarkInbox::enqueue(const InboxEnvelope& envelope) const
{
    requireMainThread("SharedBookmarkInbox::enqueue");
    locked([&] { write(envelope); });
}

std::optional<SharedBookmarkInbox::PendingEntry> SharedBookmarkInbox::nextPendingEntry() const
{
    requireMainThread("SharedBookmarkInbox::nextPendingEntry");
    return locked([&]() -> std::optional<PendingEntry> {
        // Files that do not decode are moved aside on the way to the first usable one. The
        // returned file stays in the folder, so the next call can give the same entry again until
        // it is acknowledged.
        for (const QString& file : pendingFileURLs()) {
            if (auto entry = readPendingEntry(file))
                return entry;
        }
        return std::nullopt;
    });
}

SharedBookmarkInbox::PendingEntry SharedBookmarkInbox::markImported(const PendingEntry& entry,
                                                                    const QUuid& canonicalID) const
{
    requireMainThread("SharedBookmarkInbox::markImported");
    return locked([&] {
        // The entry goes back with its old bytes, so a later acknowledge with it also finds a
        // mismatch and leaves the newer file in place.
        if (currentBytes(entry.fileURL) != entry.fileData)
            return entry;
        JsonValue object;
        try {
            object = Json::parse(entry.fileData);
        } catch (const DecodingError&) {
            throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::decodingFailed);
        }
        if (!object.is_object())
            throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::decodingFailed);
        // The mark goes into the parsed file, not into a re-encoded envelope, so the generation
        // and keys unknown to this code are kept. An earlier mark is replaced.
        object["_importedCanonicalID"] = Uuid::text(canonicalID).toStdString();
        const QByteArray marked = serialised(object);
        // A file near the cap from another writer: marked, it could no longer be read. The mark
        // only guards against importing twice after a crash, so the entry goes on without it.
        if (marked.size() > maximumFileSize) {
            qCWarning(lcInbox) << "Left an inbox file near the size cap unmarked:" << fileNameOf(entry.fileURL);
            return entry;
        }
        // Whole or not at all, but not waited for on disk: a crash that undoes the rename leaves
        // the file unmarked, and the importer brings such a file in again without a second
        // bookmark. The file's last state, its removal, is no more durable either.
        FileSystem::writeAtomically(entry.fileURL, marked, 0600, FileSystem::RenameSync::unsynced);
        // Marking changed the bytes, so the entry passed in no longer matches the file. The caller
        // must go on with the one returned here, or acknowledge will answer false.
        return readEntry(entry.fileURL);
    });
}

bool SharedBookmarkInbox::acknowledge(const PendingEntry& entry) const
{
    requireMainThread("SharedBookmarkInbox::acknowledge");
    return locked([&] {
        // Even a rewrite with the same content has a new generation and so other bytes, which
        // keeps a share that arrived during the import from being deleted with the old one.
        if (currentBytes(entry.fileURL) != entry.fileData)
            return false;
        acknowledgementRemover_(entry.fileURL);
        return true;
    });
}

std::vector<BookmarkDraft> SharedBookmarkInbox::pendingDrafts() const
{
    requireMainThread("SharedBookmarkInbox::pendingDrafts");
    return locked([&] {
        std::vector<BookmarkDraft> drafts;
        for (const QString& file : pendingFileURLs()) {
            if (const auto entry = readPendingEntry(file))
                drafts.push_back(entry->draft(*clock_));
        }
        return drafts;
    });
}

std::vector<UnreadReminderArticle> SharedBookmarkInbox::pendingReminderArticles() const
{
    requireMainThread("SharedBookmarkInbox::pendingReminderArticles");
    return locked([&] {
        std::vector<UnreadReminderArticle> articles;
        for (const QString& file : pendingFileURLs()) {
            try {
                articles.push_back(reminderArticle(file));
            } catch (const SharedBookmarkInboxError& error) {
                // reminderArticle reads without moving anything aside, so that is done here. Only
                // a file that does not decode is skipped; another failure ends the whole listing.
                if (error != SharedBookmarkInboxError::Case::decodingFailed)
                    throw;
                reject(file);
            }
        }
        return articles;
    });
}

QStringList SharedBookmarkInbox::pendingFileURLs() const
{
    DIR* directory = ::opendir(encoded(directoryURL_).constData());
    if (!directory)
        throw FileSystemError::fromErrno(QStringLiteral("opendir"), directoryURL_);
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(directory, &::closedir);
    struct Item {
        QString name;
        Date modified;
    };
    std::vector<Item> items;
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Without this reset an old error value would make a complete listing look failed.
        errno = 0;
        const dirent* found = ::readdir(directory);
        if (!found) {
            if (errno != 0)
                throw FileSystemError::fromErrno(QStringLiteral("readdir"), directoryURL_);
            break;
        }
        const QString name = QFile::decodeName(found->d_name);
        if (!isPendingName(name))
            continue;
        struct stat status {};
        // Looks at the entry itself and not at a link's target, so a symbolic link fails the
        // regular-file test below.
        if (::fstatat(::dirfd(directory), found->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // removed since the listing began
            // Kept, and sorted to the front, so that reading the file reports the trouble instead
            // of the listing hiding it.
            items.push_back({name, Date::distantPast()});
            continue;
        }
        if (S_ISREG(status.st_mode))
            items.push_back({name, dateOf(status.st_mtim)});
    }
    // The name breaks ties so that files with equal times come in the same order in every listing,
    // whatever order readdir gives.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.modified != b.modified)
            return a.modified < b.modified;
        return a.name < b.name;
    });
    QStringList files;
    files.reserve(static_cast<qsizetype>(items.size()));
    for (const Item& item : items)
        files.append(directoryURL_ + u'/' + item.name);
    return files;
}

std::pair<InboxEnvelope, std::optional<QUuid>> SharedBookmarkInbox::decodeFile(const QByteArray& bytes)
{
    JsonValue document;
    try {
        document = Json::parse(bytes);
    } catch (const DecodingError&) {
        throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::decodingFailed);
    }
    const JsonReader reader(document);
    std::optional<InboxEnvelope> envelope;
    // The envelope form is tried first; any failure, an unknown type included, leads to a second
    // try as a bare draft. Only when both fail is the file refused.
    try {
        envelope = reader.decode<InboxEnvelope>();
    } catch (const Error&) {
        try {
            envelope = InboxEnvelope::save(reader.decode<BookmarkDraft>());
        } catch (const Error&) {
            throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::decodingFailed);
        }
    }
    std::optional<QUuid> mark;
    // The mark is looked up apart from the envelope, which does not carry it. One that is not a
    // string counts as absent and does not spoil the file.
    if (document.is_object()) {
        const auto found = document.find("_importedCanonicalID");
        if (found != document.end() && found->is_string())
            mark = Uuid::parse(QString::fromStdString(found->get<std::string>()));
    }
    return {std::move(*envelope), mark};
}

SharedBookmarkInbox::PendingEntry SharedBookmarkInbox::readEntry(const QString& fileURL) const
{
    // The envelope is decoded from the very bytes kept as the token, so the two cannot describe
    // different states of the file.
    QByteArray bytes = readBounded(fileURL);
    auto [envelope, mark] = decodeFile(bytes);
    return PendingEntry{std::move(envelope), fileURL, std::move(bytes), mark};
}

std::optional<SharedBookmarkInbox::PendingEntry> SharedBookmarkInbox::readPendingEntry(const QString& fileURL) const
{
    try {
        return readEntry(fileURL);
    } catch (const SharedBookmarkInboxError& error) {
        // Only undecodable content leads to the move below. A failure to open or read the file
        // passes on to the caller, and the file stays where it is.
        if (error != SharedBookmarkInboxError::Case::decodingFailed)
            throw;
    }
    reject(fileURL);
    return std::nullopt;
}

void SharedBookmarkInbox::reject(const QString& fileURL) const
{
    const QString rejected = directoryURL_ + u'/' + QString::fromLatin1(rejectedDirectoryName);
    FileSystem::createDirectories(rejected, FileSystem::DirectoryPermissions::OwnerOnly);
    const QString name = fileNameOf(fileURL);
    QString target = rejected + u'/' + name;
    // The first try uses the plain name; if that is taken, up to eight more add a fresh random id,
    // as in "A.json.<id>". After the ninth collision, or on any other failure, the error goes to
    // the caller and the file has not moved.
    for (int attempt = 0;; ++attempt) {
        try {
            FileSystem::moveNoReplace(fileURL, target);
            break;
        } catch (const FileSystemError& error) {
            if (error.errorCase() != FileSystemError::Case::fileExists || attempt >= 8)
                throw;
        }
        target = rejected + u'/' + name + u'.' + Uuid::text(Uuid::random());
    }
    qCWarning(lcInbox) << "Moved an inbox file that is no envelope aside:" << name;
}

QByteArray SharedBookmarkInbox::encodedFile(const InboxEnvelope& envelope, const QUuid& generation)
{
    JsonValue object;
    try {
        object = Json::parse(serialised(envelope.toJson()));
    } catch (const Error&) {
        throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::encodingFailed);
    }
    if (!object.is_object())
        throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::encodingFailed);
    // Added to the file's object and not to the envelope, so envelopes that compare equal still
    // give different files.
    object["_inboxGeneration"] = Uuid::text(generation).toStdString();
    // The import mark takes 62 bytes, 26 for its key and punctuation and 36 for the id, so the
    // largest file accepted here has 1048514 bytes.
    QByteArray bytes = serialised(object);
    // Every file written must read back, and with the import mark too.
    if (bytes.size() + importMarkBytes > maximumFileSize)
        throw SharedBookmarkInboxError(SharedBookmarkInboxError::Case::encodingFailed);
    return bytes;
}

void SharedBookmarkInbox::write(const InboxEnvelope& envelope) const
{
    // Encoding finishes before the write begins, so an envelope that is refused leaves an earlier
    // file of the same name untouched.
    FileSystem::writeAtomically(fileURL(envelope.identifier()), encodedFile(envelope, Uuid::random()), 0600);
}

UnreadReminderArticle SharedBookmarkInbox::reminderArticle(const QString& fileURL) const
{
    const PendingEntry entry = readEntry(fileURL);
    const BookmarkDraft draft = entry.draft(*clock_);
    struct stat status {};
    // The article's date is the file's modification time, not the draft's own creation date, so it
    // follows the last write of the file.
    if (::stat(encoded(fileURL).constData(), &status) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("stat"), fileURL);
    return {
        .urlString = draft.urlString,
        .title = draft.title,
        .imageURL = draft.capture ? draft.capture->imageURLString() : std::nullopt,
        .createdAt = dateOf(status.st_mtim),
    };
}

}  // namespace pellora
