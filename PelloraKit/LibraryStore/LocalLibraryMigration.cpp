/*
 * Makes a one-time backup copy of the local library store next to the original. The constructor
 * takes an exclusive lock and the destructor releases it, so a run happens entirely under the
 * lock. The copy is built under a temporary name and moved to the backup name only when complete.
 */
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Uuid.h"
#include "platform/sqlite/SqliteBackup.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {

namespace {

// The result of `unlink` is ignored, so a missing file is no error.
void removeQuietly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
}

}  // namespace

QString LocalLibraryMigration::MigrationError::debugDescription() const
{
    if (errorCase() == Case::sqlite)
        return QStringLiteral("LocalLibraryMigration.MigrationError.sqlite(%1)").arg(code_);
    return QStringLiteral("LocalLibraryMigration.MigrationError.lockUnavailable");
}

LocalLibraryMigration::LocalLibraryMigration(const QString& storePath) : storeURL_(storePath)
{
    const QString directory = QFileInfo(storePath).path();
    backupURL_ = directory + QLatin1Char('/') + QLatin1String(backupFileName);
    markerURL_ = directory + QLatin1Char('/') + QLatin1String(markerFileName);
    const QByteArray lockPath = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(lockFileName));

    // flock, not fcntl: the lock belongs to this open file description, so a second construction
    // in the same process conflicts just like one in another process.
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw MigrationError::lockUnavailable();
    // `LOCK_NB` makes a held lock fail at once instead of waiting. The descriptor is closed here
    // because the destructor does not run when a constructor throws.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw MigrationError::lockUnavailable();
    }
    lockDescriptor_ = fd;
}

LocalLibraryMigration::~LocalLibraryMigration()
{
    if (lockDescriptor_ >= 0) {
        ::flock(lockDescriptor_, LOCK_UN);
        ::close(lockDescriptor_);
    }
}

void LocalLibraryMigration::runIfNeeded()
{
    // An existing marker or backup means there is nothing left to do, and without a store there is
    // nothing to copy.
    if (FileSystem::exists(markerURL_) || FileSystem::exists(backupURL_) || !FileSystem::exists(storeURL_))
        return;

    // The random suffix keeps this attempt apart from leftovers of an interrupted one, and staying
    // in the same directory lets the move be a plain rename.
    const QString temporaryPath = backupURL_ + QLatin1Char('.') + Uuid::text(Uuid::random());
    const auto cleanUp = [&temporaryPath] {
        removeQuietly(temporaryPath);
        removeQuietly(temporaryPath + QStringLiteral("-wal"));
        removeQuietly(temporaryPath + QStringLiteral("-shm"));
        removeQuietly(temporaryPath + QStringLiteral("-journal"));
    };
    try {
        copyStore(temporaryPath);
        FileSystem::moveNoReplace(temporaryPath, backupURL_);
    } catch (...) {
        cleanUp();
        throw;
    }
    // After the move the main temporary name is gone; this clears any SQLite side files left under
    // it.
    cleanUp();
}

void LocalLibraryMigration::copyStore(const QString& temporaryPath) const
{
    try {
        // Both databases go out of scope before the caller moves the file.
        SqliteDatabase source = SqliteDatabase::open(storeURL_, SqliteOpenMode::readOnly);
        SqliteDatabase destination = SqliteDatabase::open(temporaryPath, SqliteOpenMode::readWriteCreate);
        SqliteBackup::copy(source, destination);
        // The copy must be one self-contained file, whatever mode the store was in.
        destination.execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    } catch (const SqliteError& error) {
        // Only SQLite errors are translated; other exceptions pass through unchanged.
        throw MigrationError::sqlite(error.primaryCode());
    }
}

}  // namespace pellora
