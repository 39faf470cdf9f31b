/*
 * Runs PersistenceController against real files in a scratch directory: what a shared opening
 * creates, when an existing store is copied aside, and how construction fails. Each file-based
 * test gets its directory and a one-type schema from environmentIn, builds a controller, and
 * writes through a ModelContext on its container. Results are read back from disk, for the backup
 * through plain sqlite3, so they don't rest on the controller's own view. The backup test closes
 * one controller before the next opens the same directory.
 */
#include "PelloraKit/LibraryStore/PersistenceController.h"

#include "PelloraKit/LibraryStore/LocalLibraryMigration.h"
#include "platform/records/ModelContext.h"
#include "platform/records/Record.h"
#include "platform/records/RecordType.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pellora {
namespace {

// The schema is given this object's address, so it must outlive every container built from it. The
// function-local static does, and addItem gets the same instance.
const RecordType& itemType()
{
    static const RecordType type(QStringLiteral("Item"), {field::text(QStringLiteral("name"))});
    return type;
}

// The optional counter records how often the directory is asked for. It is captured as a pointer,
// so it must outlive the environment and any controller using it.
PersistenceController::Environment environmentIn(const QString& directory, int* lookups = nullptr)
{
    PersistenceController::Environment environment;
    environment.appGroupDirectory = [directory, lookups]() -> std::optional<QString> {
        if (lookups)
            ++*lookups;
        return directory;
    };
    environment.schema = Schema({&itemType()});
    return environment;
}

void addItem(ModelContainer& container, const QString& name)
{
    // shared_from_this needs a container that a shared_ptr already owns.
    ModelContext context(container.shared_from_this());
    auto item = std::make_shared<Record>(itemType());
    context.insert(item);
    item->setValue(u"name", FieldValue(name));
    context.save();
}

QByteArray contents(const QString& path)
{
    // A missing file and an empty one both give an empty array, so a comparison of contents alone
    // does not prove that the file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PersistenceControllerTest, FirstSharedConstructionCreatesStoreMarkerAndLockButNoBackup)
{
    test::ScratchDirectory dir;
    PersistenceController controller(false, true, environmentIn(dir.path()));
    EXPECT_FALSE(controller.isCloudEnabled());
    addItem(*controller.container(), QStringLiteral("first"));
    EXPECT_EQ(controller.container()->filePath(), dir.file(QStringLiteral("Pellora.store")));
    // The length is given explicitly, so the marker must match byte for byte, with nothing before
    // or after.
    EXPECT_EQ(contents(dir.file(QStringLiteral("local-library-v1.complete"))), QByteArray("\x31\x0A", 2));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("local-library-v1.lock"))));
    // There was no store before this opening, hence nothing to copy.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("local-library-v1.backup.sqlite"))));
}

TEST(PersistenceControllerTest, ExistingStoreWithoutMarkerIsBackedUpOnceBeforeOpening)
{
    test::ScratchDirectory dir;
    const QString backup = dir.file(QStringLiteral("local-library-v1.backup.sqlite"));
    {
        PersistenceController first(false, true, environmentIn(dir.path()));
        addItem(*first.container(), QStringLiteral("before"));
    }
    // Removing the marker makes the directory look like one whose store has not been through the
    // migration yet.
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("local-library-v1.complete"))));
    {
        PersistenceController second(false, true, environmentIn(dir.path()));
        addItem(*second.container(), QStringLiteral("after"));
        EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("local-library-v1.complete"))));
    }
    sqlite3* db = nullptr;
    // Read-only, so that inspecting the backup cannot change the bytes compared further down.
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(backup).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM Item", -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);  // the store as it was before the second opening
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The copy has to be a single self-contained file, not one that needs a -wal file next to it.
    EXPECT_FALSE(QFile::exists(backup + QStringLiteral("-wal")));

    // With the marker back, the copy is never taken again.
    const QByteArray taken = contents(backup);
    PersistenceController third(false, true, environmentIn(dir.path()));
    EXPECT_EQ(contents(backup), taken);
}

TEST(PersistenceControllerTest, ConstructionWhileTheLockIsHeldFailsAtOnce)
{
    test::ScratchDirectory dir;
    // Lives to the end of the test, so the lock is held during the whole construction attempt.
    LocalLibraryMigration holder(dir.file(QStringLiteral("Pellora.store")));
    try {
        PersistenceController controller(false, true, environmentIn(dir.path()));
        FAIL() << "constructed while locked";
    } catch (const LocalLibraryMigration::MigrationError& error) {
        EXPECT_EQ(error.errorCase(), LocalLibraryMigration::MigrationError::Case::lockUnavailable);
    }
    // The lock is taken before anything is created: a refused construction leaves neither a store
    // nor a marker.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Pellora.store"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("local-library-v1.complete"))));
}

TEST(PersistenceControllerTest, UnresolvableAppGroupFailsWithItsIdentifier)
{
    auto environment = environmentIn(QString());
    // An empty optional means that no directory could be resolved; it replaces the lambda that
    // environmentIn installed.
    environment.appGroupDirectory = [] { return std::optional<QString>(); };
    try {
        PersistenceController controller(false, true, environment);
        FAIL() << "constructed without a container directory";
    } catch (const PersistenceControllerError& error) {
        EXPECT_EQ(error.caseName(), QStringLiteral("appGroupContainerUnavailable"));
        EXPECT_FALSE(error.groupIdentifier().isEmpty());
    }
}

TEST(PersistenceControllerTest, InMemoryControllersTouchNoFilesAndShareNothing)
{
    test::ScratchDirectory dir;
    int lookups = 0;
    PersistenceController a(true, true, environmentIn(dir.path(), &lookups));
    PersistenceController b(true, true, environmentIn(dir.path(), &lookups));
    addItem(*a.container(), QStringLiteral("only in a"));
    ModelContext context(b.container());
    EXPECT_TRUE(context.fetch(itemType()).isEmpty());
    // The directory is not merely left empty, it is not even asked for.
    EXPECT_EQ(lookups, 0);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(PersistenceControllerTest, LibrarySchemaHasItsFiveRecordTypesInOrder)
{
    const Schema schema = PersistenceController::schema();
    QStringList names;
    for (const RecordType* type : schema.types())
        names << type->name();
    EXPECT_EQ(names, (QStringList{"Bookmark", "Tag", "SavedCategory", "BookmarkActivityEvent", "BookmarkNote"}));
    EXPECT_EQ(schema.version(), QVersionNumber(1, 0, 0));
    // The default environment is fine here, since an in-memory controller does not look up the app
    // group directory.
    PersistenceController controller(true, false);
    ModelContext context(controller.container());
    EXPECT_TRUE(context.fetch(*schema.types().front()).isEmpty());
}

}  // namespace
}  // namespace pellora
