#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

namespace pellora {

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY;                               // 1
constexpr int kReadWriteCreateFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;  // 6

void removeQuietly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    ::unlink(native.constData());
}

}  // namespace

QString LocalLibraryMigration::MigrationError::caseName() const
{
    return case_ == Case::sqlite ? QStringLiteral("sqlite") : QStringLiteral("lockUnavailable");
}

QString LocalLibraryMigration::MigrationError::debugDescription() const
{
    if (case_ == Case::sqlite)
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
    if (FileSystem::exists(markerURL_) || FileSystem::exists(backupURL_) || !FileSystem::exists(storeURL_))
        return;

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
    cleanUp();
}

void LocalLibraryMigration::copyStore(const QString& temporaryPath) const
{
    const QByteArray sourcePath = QFile::encodeName(storeURL_);
    const QByteArray destinationPath = QFile::encodeName(temporaryPath);
    sqlite3* source = nullptr;
    sqlite3* destination = nullptr;
    int failure = SQLITE_OK;

    int rc = sqlite3_open_v2(sourcePath.constData(), &source, kReadOnlyFlags, nullptr);
    if (rc != SQLITE_OK) {
        failure = rc;
    } else {
        rc = sqlite3_open_v2(destinationPath.constData(), &destination, kReadWriteCreateFlags, nullptr);
        if (rc != SQLITE_OK) {
            failure = rc;
        } else {
            sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
            if (!backup) {
                failure = sqlite3_errcode(destination);
            } else {
                const int step = sqlite3_backup_step(backup, -1);
                const int finish = sqlite3_backup_finish(backup);
                if (step != SQLITE_DONE)
                    failure = step;
                else if (finish != SQLITE_OK)
                    failure = finish;
            }
            if (failure == SQLITE_OK) {
                // The copy must be one self-contained file, whatever mode the store was in.
                rc = sqlite3_exec(destination, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
                if (rc != SQLITE_OK)
                    failure = rc;
            }
        }
    }
    // A handle left behind by a failed open is closed too.
    if (destination)
        sqlite3_close(destination);
    if (source)
        sqlite3_close(source);
    if (failure != SQLITE_OK)
        throw MigrationError::sqlite(failure);
}

}  // namespace pellora
