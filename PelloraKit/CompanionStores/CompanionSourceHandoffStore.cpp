/*
 * Holds one account's waiting article inputs in memory and mirrors them to a JSON file. The
 * constructor loads or creates the file. The changing methods check the main thread, edit a copy
 * of the list and hand it to save, which writes the file first and then replaces the list in
 * memory. The static purge works on directories alone and needs no store object.
 */
#include "PelloraKit/CompanionStores/CompanionSourceHandoffStore.h"

#include "PelloraKit/CompanionStores/CompanionScopeDirectory.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFile.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/MainThread.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <sys/stat.h>

namespace pellora {

namespace {

using Failure = CompanionStoreFailure;
using FailureCase = CompanionStoreFailure::Case;

void write(const CompanionSourceHandoffStore::Snapshot& snapshot, const QString& path)
{
    CompanionStoreFile::write(snapshot.toJson(), path, {.sortedKeys = true});
}

// lstat: the entry itself, a symbolic link not followed.
std::optional<mode_t> entryMode(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // Only ENOENT means absent; another lstat error is reported, so an entry that cannot be
        // examined is not mistaken for a missing one.
        if (errno == ENOENT)
            return std::nullopt;
        throw Failure(FailureCase::persistenceUnavailable);
    }
    return info.st_mode;
}

}  // namespace

JsonValue CompanionSourceHandoffStore::Snapshot::toJson() const
{
    return JsonObjectBuilder().set("version", version).set("entries", entries).build();
}

CompanionSourceHandoffStore::Snapshot CompanionSourceHandoffStore::Snapshot::fromJson(const JsonReader& in)
{
    return {in.required<qint64>("version"), in.required<std::vector<CompanionSourceHandoffEntry>>("entries")};
}

CompanionSourceHandoffStore::CompanionSourceHandoffStore(const QString& baseDirectory, const QString& accountScope)
{
    requireMainThread("CompanionSourceHandoffStore()");
    const QString directory = CompanionScopeDirectory::path(baseDirectory, accountScope);
    destination_ = directory + QLatin1Char('/') + QLatin1String(fileName);
    const std::optional<QByteArray> bytes = CompanionStoreFile::read(destination_);
    if (!bytes) {
        CompanionScopeDirectory::prepareOwnerOnly(directory);
        // The default snapshot, version 1 with no entries, is written at once, so a directory that
        // cannot be written to fails here and not at the first change.
        write(snapshot_, destination_);
        return;
    }
    snapshot_ = CompanionStoreFile::decodeVersionOne<Snapshot>(*bytes);
}

// Leaves the main-thread check to its callers.
void CompanionSourceHandoffStore::save(std::vector<CompanionSourceHandoffEntry> entries)
{
    // The comparison covers each field and the order of the entries, so a reordered list counts as
    // a change.
    if (entries == snapshot_.entries)
        return;
    Snapshot copy{1, std::move(entries)};
    // If this throws, snapshot_ still holds the old list; assigning it before the write would
    // leave memory ahead of the disk.
    write(copy, destination_);
    snapshot_ = std::move(copy);
}

std::vector<CompanionSourceHandoffEntry> CompanionSourceHandoffStore::liveEntries(Date now)
{
    requireMainThread("CompanionSourceHandoffStore::liveEntries");
    std::vector<CompanionSourceHandoffEntry> live = snapshot_.entries;
    // The end of the lifetime is exclusive: an entry created at second 0 is live at 604799 and
    // dropped at 604800.
    std::erase_if(live, [&](const CompanionSourceHandoffEntry& entry) { return !(now < entry.expiresAt()); });
    save(std::move(live));
    return snapshot_.entries;
}

CompanionSourceHandoffEntry CompanionSourceHandoffStore::upsert(const CompanionSourceHandoffEntry& entry)
{
    requireMainThread("CompanionSourceHandoffStore::upsert");
    // This match comes before the id check, so repeating a submission under the same or a new id
    // returns the stored entry instead of failing.
    for (const CompanionSourceHandoffEntry& stored : snapshot_.entries)
        if (stored.input.bookmarkID == entry.input.bookmarkID && stored.input.fingerprint == entry.input.fingerprint)
            return stored;
    // Entries of the same bookmark are checked too: a changed fingerprint needs a new id, or it
    // collides with the entry it would replace.
    if (std::any_of(snapshot_.entries.begin(), snapshot_.entries.end(),
                    [&](const CompanionSourceHandoffEntry& stored) { return stored.id == entry.id; }))
        throw Failure(FailureCase::commandIDCollision);
    std::vector<CompanionSourceHandoffEntry> entries = snapshot_.entries;
    // Clearing the bookmark's older entries first leaves it with just the new one, placed at the
    // end of the list.
    std::erase_if(entries, [&](const CompanionSourceHandoffEntry& stored) {
        return stored.input.bookmarkID == entry.input.bookmarkID;
    });
    entries.push_back(entry);
    save(std::move(entries));
    return entry;
}

void CompanionSourceHandoffStore::removeBookmark(const QUuid& bookmarkID)
{
    requireMainThread("CompanionSourceHandoffStore::removeBookmark");
    std::vector<CompanionSourceHandoffEntry> entries = snapshot_.entries;
    std::erase_if(entries,
                  [&](const CompanionSourceHandoffEntry& stored) { return stored.input.bookmarkID == bookmarkID; });
    save(std::move(entries));
}

// An unknown id leaves the copy equal to the stored list, so save returns without writing.
void CompanionSourceHandoffStore::removeEntry(const QUuid& id)
{
    requireMainThread("CompanionSourceHandoffStore::removeEntry");
    std::vector<CompanionSourceHandoffEntry> entries = snapshot_.entries;
    std::erase_if(entries, [&](const CompanionSourceHandoffEntry& stored) { return stored.id == id; });
    save(std::move(entries));
}

void CompanionSourceHandoffStore::removeAll()
{
    requireMainThread("CompanionSourceHandoffStore::removeAll");
    save({});
}

void CompanionSourceHandoffStore::purgeOtherAccounts(const QString& baseDirectory, const QString& accountScope)
{
    // Computed before anything is deleted, so an empty scope throws while the files are still
    // untouched.
    const QString own = QFileInfo(CompanionScopeDirectory::path(baseDirectory, accountScope)).fileName();
    if (!FileSystem::isDirectory(baseDirectory))
        return;
    QDir base(baseDirectory);
    // An unreadable directory would otherwise list as empty and the purge would appear to have
    // succeeded.
    if (!base.isReadable())
        throw Failure(FailureCase::persistenceUnavailable);
    const QStringList children
        = base.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& child : children) {
        if (child == own)
            continue;
        const QString childPath = base.filePath(child);
        const auto childMode = entryMode(childPath);
        if (!childMode || !S_ISDIR(*childMode))
            continue;  // not a directory, or a symbolic link to one
        const QString file = childPath + QLatin1Char('/') + QLatin1String(fileName);
        struct stat target {};
        // stat follows links, so a link whose target is gone is left in place here; other stat
        // errors go on to the lstat check.
        if (::stat(QFile::encodeName(file).constData(), &target) != 0 && errno == ENOENT)
            continue;  // missing, or a dangling link
        const auto fileMode = entryMode(file);
        // The file may have disappeared between the two calls.
        if (!fileMode)
            continue;
        // A directory or other special entry under this name stops the purge; files removed from
        // earlier children stay removed.
        if (!S_ISREG(*fileMode) && !S_ISLNK(*fileMode))
            throw Failure(FailureCase::persistenceUnavailable);
        if (::unlink(QFile::encodeName(file).constData()) != 0)
            throw Failure(FailureCase::persistenceUnavailable);
    }
}

}  // namespace pellora
