/*
 * Tests the step that backs up a local SQLite library before it is migrated. Constructing the
 * migration takes a lock file beside the store and holds it for the life of the instance; running
 * it then makes a backup unless a marker or backup exists or there is no store. The tests prepare
 * real files in a scratch directory, often through SQLite itself, and afterwards inspect the
 * backup and the directory listing. Inner scopes matter throughout, since they decide when locks
 * are released and files are flushed.
 */
#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace pellora {
namespace {

using Migration = LocalLibraryMigration;

// The caller must close the returned handle. sqlite3_open creates the database if the path does
// not exist, so a wrong path would show up later as missing tables and not here.
sqlite3* openDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    return db;
}

// A failed ASSERT leaves this function only; the calling test is marked as failed but carries on.
void exec(sqlite3* db, const char* sql)
{
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
}

// Joins the first column of the result rows with commas, so two rows a and b give "a,b".
QString queryText(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    QStringList values;
    // SQLite's text pointer is valid until the next step, so it is copied into a QString straight
    // away.
    while (sqlite3_step(statement) == SQLITE_ROW)
        values << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // An unfinalized statement would make the later sqlite3_close() fail with SQLITE_BUSY.
    sqlite3_finalize(statement);
    return values.join(QLatin1Char(','));
}

QStringList entries(const QString& directory)
{
    // Hidden files are listed too, so a leftover with a leading dot would not go unnoticed.
    return QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Exceptions of other types pass through. If nothing is thrown, the failure is recorded and the
// returned value merely satisfies the signature.
Migration::MigrationError::Case caseOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const Migration::MigrationError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no MigrationError";
    return Migration::MigrationError::Case::sqlite;
}

TEST(LocalLibraryMigrationTest, LockIsExclusiveEvenWithinOneProcessAndReleasedWithTheInstance)
{
    test::ScratchDirectory dir;
    const QString store = dir.file(QStringLiteral("Pellora.store"));
    {
        Migration first(store);
        EXPECT_GE(first.lockDescriptor(), 0);
        EXPECT_EQ(first.backupURL(), dir.file(QStringLiteral("local-library-v1.backup.sqlite")));
        EXPECT_EQ(first.markerURL(), dir.file(QStringLiteral("local-library-v1.complete")));
        // The second attempt comes from the same process, where POSIX record locks would not
        // conflict with each other.
        EXPECT_EQ(caseOf([&] { Migration second(store); }), Migration::MigrationError::Case::lockUnavailable);
    }
    Migration again(store);  // the lock went with the first instance
    struct stat info {};
    // The lock file is still held by the instance above. The mask 0777 strips the file type bits
    // and leaves the permissions: read and write for the owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(dir.file(QStringLiteral("local-library-v1.lock"))).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
}

TEST(LocalLibraryMigrationTest, UnopenableLockFileIsLockUnavailable)
{
    test::ScratchDirectory dir;
    // The lock belongs beside the store, and the directory named here was not created, so the
    // constructor itself has to throw.
    EXPECT_EQ(caseOf([&] { Migration m(dir.file(QStringLiteral("missing/Pellora.store"))); }),
              Migration::MigrationError::Case::lockUnavailable);
}

TEST(LocalLibraryMigrationTest, BackupHoldsChangesStillOnlyInTheWriteAheadLog)
{
    test::ScratchDirectory dir;
    const QString store = dir.file(QStringLiteral("Pellora.store"));
    sqlite3* writer = openDatabase(store);
    exec(writer, "PRAGMA journal_mode=WAL");
    // Without automatic checkpoints, committed rows stay in the write-ahead log until the explicit
    // checkpoint below. That one moves the first row into the main file and empties the log, so
    // the second row is then in the log alone.
    exec(writer, "PRAGMA wal_autocheckpoint=0");
    exec(writer, "CREATE TABLE item(name TEXT)");
    exec(writer, "INSERT INTO item VALUES ('checkpointed')");
    exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec(writer, "INSERT INTO item VALUES ('only in wal')");
    ASSERT_TRUE(QFileInfo(store + QStringLiteral("-wal")).size() > 0);

    {
        Migration migration(store);
        // The writer must still be open here: closing the last connection would checkpoint the log
        // and remove it, and a plain copy of the main file would then pass the test.
        migration.runIfNeeded();
    }
    sqlite3_close(writer);

    const QString backup = dir.file(QStringLiteral("local-library-v1.backup.sqlite"));
    sqlite3* copy = openDatabase(backup);
    EXPECT_EQ(queryText(copy, "SELECT name FROM item ORDER BY rowid"), QStringLiteral("checkpointed,only in wal"));
    // WAL mode is stored in the database header, so "delete" shows that the backup was switched
    // over and stands as a single file.
    EXPECT_EQ(queryText(copy, "PRAGMA journal_mode"), QStringLiteral("delete"));
    sqlite3_close(copy);
    // Only the store's files, the lock and the finished backup: no temporary copy or side file.
    for (const QString& name : entries(dir.path()))
        EXPECT_TRUE(name.startsWith(QStringLiteral("Pellora.store")) || name == QStringLiteral("local-library-v1.lock")
                    || name == QStringLiteral("local-library-v1.backup.sqlite"))
            << name.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("local-library-v1.complete"))));  // the controller writes it
}

TEST(LocalLibraryMigrationTest, NothingIsCopiedWhenMarkerOrBackupExistsOrThereIsNoStore)
{
    struct Case {
        const char* name;
        bool store, marker, backup;
    };
    const Case cases[] = {
        {.name = "marker", .store = true, .marker = true, .backup = false},
        {.name = "existing backup", .store = true, .marker = false, .backup = true},
        {.name = "no store", .store = false, .marker = false, .backup = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps one case's marker or backup from deciding the next.
        test::ScratchDirectory dir;
        const QString store = dir.file(QStringLiteral("Pellora.store"));
        const QString backup = dir.file(QStringLiteral("local-library-v1.backup.sqlite"));
        if (c.store) {
            sqlite3* db = openDatabase(store);
            exec(db, "CREATE TABLE item(name TEXT)");
            sqlite3_close(db);
        }
        if (c.marker) {
            QFile marker(dir.file(QStringLiteral("local-library-v1.complete")));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        if (c.backup) {
            // The text is no database, so overwriting it with a copy would be plain to see. The
            // inner scope closes the file, and so flushes it, before the migration runs.
            QFile old(backup);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old backup");
        }
        Migration migration(store);
        migration.runIfNeeded();
        if (c.backup) {
            QFile old(backup);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), QByteArrayLiteral("old backup"));
        } else {
            EXPECT_FALSE(QFile::exists(backup));
        }
    }
}

TEST(LocalLibraryMigrationTest, FailedCopyReportsTheSqliteCodeAndLeavesNoFiles)
{
    test::ScratchDirectory dir;
    const QString store = dir.file(QStringLiteral("Pellora.store"));
    {
        QFile garbage(store);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // The file has content but no SQLite header. An empty file would not do, because SQLite
        // accepts one as an empty database.
        garbage.write(QByteArray(8192, 'x'));
    }
    Migration migration(store);
    try {
        migration.runIfNeeded();
        FAIL() << "copy of a non-database succeeded";
    } catch (const Migration::MigrationError& error) {
        EXPECT_EQ(error.errorCase(), Migration::MigrationError::Case::sqlite);
        EXPECT_EQ(error.resultCode(), SQLITE_NOTADB);
        EXPECT_EQ(error.caseName(), QStringLiteral("sqlite"));
    }
    // The lock file is expected because the instance is still alive; a partial backup or temporary
    // copy would add a third name. Sorting is by case, which puts the capital P first.
    EXPECT_EQ(entries(dir.path()),
              (QStringList{QStringLiteral("Pellora.store"), QStringLiteral("local-library-v1.lock")}));
}

}  // namespace
}  // namespace pellora
