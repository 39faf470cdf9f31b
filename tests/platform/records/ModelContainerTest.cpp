/*
 * Checks how a record store is opened, upgraded, shared, backed up and locked, on SQLite files as
 * well as in memory. A container holds the opened store for a schema; contexts on it insert, fetch
 * and save records. Some tests open the same path a second time or go round the container with
 * plain sqlite3 handles, to copy the file or to hold a lock. Scratch directories are declared
 * before the containers on their files, so the containers are destroyed first.
 */
#include "TestRecords.h"

#include "platform/records/RecordStoreError.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pellora::test {
namespace {

// The time-out is how long a write waits for another connection's lock; the test of a locked store
// passes 0 to fail at once.
std::shared_ptr<ModelContainer> openFile(const QString& path,
                                         std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000))
{
    ModelConfiguration configuration = ModelConfiguration::file(path);
    configuration.busyTimeout = busyTimeout;
    return ModelContainer::open(librarySchema(), configuration);
}

TEST(ModelContainerTest, InMemoryContainersShareNothing)
{
    MemoryStore first;
    MemoryStore second;
    first.context.insert(makeBook("only here"));
    first.context.save();
    EXPECT_EQ(first.context.fetch<Book>().size(), 1);
    EXPECT_TRUE(second.context.fetch<Book>().isEmpty());
    EXPECT_TRUE(first.container->filePath().isEmpty());
}

TEST(ModelContainerTest, OpenFailureIsAReadableError)
{
    ScratchDirectory scratch;
    QFile garbage(scratch.file("garbage.store"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' lack the header that SQLite expects, so the file exists and can be opened
    // but is no database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();

    struct Case {
        QString path;
        const char* sqliteText;
    };
    const Case cases[] = {
        {scratch.file("missing/dir/Pellora.store"), "unable to open database file"},
        {scratch.file("garbage.store"), "file is not a database"},
    };
    for (const Case& c : cases) {
        try {
            openFile(c.path);
            ADD_FAILURE() << qPrintable(c.path) << " opened";
        } catch (const RecordStoreError& error) {
            EXPECT_EQ(error.caseName(), "openFailed");
            EXPECT_TRUE(error.debugDescription().contains(c.path)) << qPrintable(error.debugDescription());
            EXPECT_TRUE(error.debugDescription().contains(c.sqliteText)) << qPrintable(error.debugDescription());
        }
    }
}

TEST(ModelContainerTest, OpeningAddsMissingTablesAndColumnsAndDropsNothing)
{
    ScratchDirectory scratch;
    const QString path = scratch.file("evolving.store");
    const RecordType v1("Item", {field::uuid("id"), field::text("name")});
    {
        // Container and context end with this block, so the next opening meets a file written
        // under the old schema, with neither of them still using it.
        auto container = ModelContainer::open(Schema({&v1}), ModelConfiguration::file(path));
        ModelContext context(container);
        for (const char* name : {"lamp", "desk"}) {
            auto item = std::make_shared<Record>(v1);
            item->setValue(u"name", QString::fromLatin1(name));
            context.insert(item);
        }
        context.save();
    }
    // A later schema drops "name" from its declaration and adds fields and a type.
    const RecordType v2("Item",
                        {field::uuid("id"), field::text("status", "pending"), field::uuid("token"),
                         field::optional(FieldType::date, "seenAt"),
                         field::date("since", FieldDefault::distantPast())});
    const RecordType extra("Extra", {field::text("note")});
    {
        auto container = ModelContainer::open(Schema({&v2, &extra}), ModelConfiguration::file(path));
        ModelContext context(container);
        const auto items = context.fetch(v2);
        ASSERT_EQ(items.size(), 2);
        // Rows written before the columns existed read as their declared defaults: "pending", no
        // value for the optional date, and the distant past.
        EXPECT_EQ(std::get<QString>(items[0]->value(u"status")), "pending");
        EXPECT_EQ(items[0]->value(u"seenAt"), FieldValue());
        EXPECT_EQ(std::get<Date>(items[1]->value(u"since")), Date::distantPast());
        // A missing uuid is made per row; one constant default for the new column would give both
        // rows the same token.
        EXPECT_NE(std::get<QUuid>(items[0]->value(u"token")), std::get<QUuid>(items[1]->value(u"token")));
        EXPECT_TRUE(context.fetch(extra).isEmpty());
        items[0]->setValue(u"status", QStringLiteral("ready"));
        context.save();
    }
    // Opened with the first declaration again, "name" still holds its values, also in the row that
    // was saved under the schema without it.
    auto container = ModelContainer::open(Schema({&v1}), ModelConfiguration::file(path));
    ModelContext context(container);
    const auto items = context.fetch(v1);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(std::get<QString>(items[0]->value(u"name")), "lamp");
    EXPECT_EQ(std::get<QString>(items[1]->value(u"name")), "desk");
}

TEST(ModelContainerTest, TwoContainersOnOneFileSeeEachOthersCommits)
{
    ScratchDirectory scratch;
    const QString path = scratch.file("shared.store");
    auto first = openFile(path);
    auto second = openFile(path);
    ModelContext a(first);
    ModelContext b(second);

    auto book = makeBook("from a");
    a.insert(book);
    a.save();
    // The side file shows that the store uses SQLite's write-ahead log, where readers and a writer
    // on separate connections do not block each other.
    EXPECT_TRUE(QFile::exists(path + "-wal"));
    const auto seen = b.fetch<Book>();
    ASSERT_EQ(titles(seen), QStringList{"from a"});

    seen[0]->setTitle("edited by b");
    seen[0]->setLabels(QList<std::shared_ptr<Label>>{makeLabel("tag")});
    b.save();
    EXPECT_EQ(titles(a.fetch<Book>()), QStringList{"edited by b"});
    EXPECT_EQ(names(ModelContext(first).fetch<Book>()[0]->labels()), QStringList{"tag"});
}

TEST(ModelContainerTest, OnlineBackupOfTheFileHoldsEverything)
{
    ScratchDirectory scratch;
    auto container = openFile(scratch.file("Pellora.store"));
    ModelContext context(container);
    auto book = makeBook("backed up");
    context.insert(book);
    book->setLabels(QList<std::shared_ptr<Label>>{makeLabel("l1"), makeLabel("l2")});
    makeNote("n")->setBook(book);
    context.save();  // still only in the write-ahead log

    const QString copyPath = scratch.file("backup.sqlite");
    sqlite3* source = nullptr;
    sqlite3* destination = nullptr;
    // A second, read-only connection while the container is still open: a backup through SQLite
    // also takes in the pages in the log, which a plain copy of the main file would miss.
    ASSERT_EQ(sqlite3_open_v2(container->filePath().toUtf8().constData(), &source, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(copyPath.toUtf8().constData(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    ASSERT_NE(backup, nullptr);
    // -1 copies the remaining pages in one step, so SQLITE_DONE is expected at once.
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    // The copy takes over the log mode stored in the source's header; switching to DELETE leaves
    // one self-contained file.
    EXPECT_EQ(sqlite3_exec(destination, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(destination);
    sqlite3_close(source);

    ModelContext restored(openFile(copyPath));
    const auto books = restored.fetch<Book>();
    ASSERT_EQ(titles(books), QStringList{"backed up"});
    EXPECT_EQ(books[0]->id(), book->id());
    EXPECT_EQ(names(books[0]->labels()), QStringList({"l1", "l2"}));
    EXPECT_EQ(names(books[0]->notes()), QStringList{"n"});
}

TEST(ModelContainerTest, BusyStoreFailsTheSaveWithTheStoreErrorAndKeepsChanges)
{
    ScratchDirectory scratch;
    const QString path = scratch.file("busy.store");
    auto container = openFile(path, std::chrono::milliseconds(0));
    ModelContext context(container);
    context.insert(makeBook("waiting"));

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Takes the write lock at once without writing anything.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        context.save();
        ADD_FAILURE() << "saved while the store was locked";
    } catch (const RecordStoreError& error) {
        EXPECT_EQ(error.caseName(), "sqlite");
        // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, also
        // gives 5.
        EXPECT_EQ(error.sqliteCode() & 0xff, SQLITE_BUSY);
    }
    // The failed save must not drop the pending insert, since the second save below, after the
    // lock is gone, has to write it.
    EXPECT_TRUE(context.hasChanges());
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    context.save();
    EXPECT_EQ(titles(ModelContext(container).fetch<Book>()), QStringList{"waiting"});
}

}  // namespace
}  // namespace pellora::test
