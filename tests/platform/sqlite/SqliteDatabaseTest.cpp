/*
 * Exercises the SQLite wrapper from single bound values up to the copy of a whole database. Tests
 * work in memory, or on scratch files where a second connection, the write-ahead log or a failing
 * open matters. They run SQL directly or through statements borrowed from the connection's cache.
 * Failures arrive as exceptions, which errorOf() turns into values to inspect. Statement handles
 * and transactions act when their scope ends, so the inner blocks decide when a statement goes
 * back and when uncommitted work is undone.
 */
#include "platform/sqlite/SqliteDatabase.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/WriteFaults.h"
#include "platform/sqlite/SqliteBackup.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"
#include "platform/sqlite/SqliteTransaction.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pellora::test {
namespace {

using Mode = SqliteOpenMode;
using Type = SqliteStatement::ColumnType;

// SQLite gives each ":memory:" connection a database of its own, so tests share nothing and leave
// no file behind.
SqliteDatabase memory()
{
    return SqliteDatabase::open(QStringLiteral(":memory:"), Mode::readWriteCreate);
}

// A file store in WAL mode, as the stores keep theirs, with an empty table t(v).
SqliteDatabase walDatabase(const QString& path)
{
    SqliteDatabase db = SqliteDatabase::open(path, Mode::readWriteCreate);
    db.execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS t(v)"));
    return db;
}

QString garbageFile(const ScratchDirectory& scratch)
{
    // SQLite looks at a file's header on first access and not on opening, so opening this file
    // succeeds and the error comes with the first read.
    const QString path = scratch.file(QStringLiteral("garbage"));
    FileSystem::writeAtomically(path, QByteArray(8192, 'x'));
    return path;
}

qint64 count(SqliteDatabase& db, const QString& table)
{
    // A table name cannot be a bound parameter, so it is joined into the SQL; pass only fixed
    // names.
    auto query = db.statement(QStringLiteral("SELECT count(*) FROM ") + table);
    // count(*) yields one row even for an empty table, so -1 cannot be mistaken for a real count.
    // The statement is stepped once and goes back to the cache on return.
    return query->step() ? query->intColumn(0) : -1;
}

// Runs the body and returns the SqliteError it throws. Without one it records a test failure and
// returns a SQLITE_OK error, so the caller's checks still run. Exceptions of other types pass
// through.
SqliteError errorOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SqliteError& error) {
        return error;
    }
    ADD_FAILURE() << "no SqliteError";
    return SqliteError(SQLITE_OK, {});
}

TEST(SqliteDatabaseTest, BoundValuesReadBackAsTheyWent)
{
    SqliteDatabase db = memory();
    // The column has no declared type, so SQLite stores each value as it was bound. A TEXT column,
    // for example, would turn the integer case into text.
    db.execute(QStringLiteral("CREATE TABLE t(v)"));
    const QUuid uuid = QUuid::createUuid();
    struct Case {
        const char* name;
        std::function<void(SqliteStatement&)> bind;
        std::function<void(const SqliteStatement&)> check;
    };
    const Case cases[] = {
        {"integer", [](SqliteStatement& s) { s.bindInt(1, -(qint64(1) << 40)); },
         [](const SqliteStatement& s) {
             EXPECT_EQ(s.columnType(0), Type::integer);
             // 2 to the power of 40 needs more than 32 bits, so a path through a plain int would
             // lose the value.
             EXPECT_EQ(s.intColumn(0), -(qint64(1) << 40));
         }},
        {"real", [](SqliteStatement& s) { s.bindReal(1, 0.25); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.realColumn(0), 0.25); }},
        {"text", [](SqliteStatement& s) { s.bindText(1, QStringLiteral("Grüße ✓")); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.textColumn(0), QStringLiteral("Grüße ✓")); }},
        {"empty text is not NULL", [](SqliteStatement& s) { s.bindText(1, QString()); },
         [](const SqliteStatement& s) {
             // A null QString must arrive as empty text: SQLite binds a null data pointer as NULL,
             // which would lose the difference between empty and absent.
             EXPECT_EQ(s.columnType(0), Type::text);
             EXPECT_TRUE(s.textColumn(0).isEmpty());
         }},
        {"empty blob is not NULL", [](SqliteStatement& s) { s.bindBlob(1, QByteArray()); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.columnType(0), Type::blob); }},
        {"blob", [](SqliteStatement& s) { s.bindBlob(1, QByteArray("a\0b", 3)); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.blobColumn(0), QByteArray("a\0b", 3)); }},
        {"null", [](SqliteStatement& s) { s.bindNull(1); },
         [](const SqliteStatement& s) {
             EXPECT_TRUE(s.isNull(0));
             // A NULL column reads as the null uuid and not as an error.
             EXPECT_TRUE(s.uuidColumn(0).isNull());
         }},
        {"uuid", [&](SqliteStatement& s) { s.bindUuid(1, uuid); },
         [&](const SqliteStatement& s) {
             // A uuid is stored as its 16 bytes in RFC 4122 order. The cases below also accept its
             // text form, and read blobs of 15 or 17 bytes as the null uuid.
             EXPECT_EQ(s.blobColumn(0), uuid.toRfc4122());
             EXPECT_EQ(s.uuidColumn(0), uuid);
         }},
        {"uuid stored as text", [&](SqliteStatement& s) { s.bindText(1, uuid.toString(QUuid::WithoutBraces)); },
         [&](const SqliteStatement& s) { EXPECT_EQ(s.uuidColumn(0), uuid); }},
        {"a short blob is no uuid", [](SqliteStatement& s) { s.bindBlob(1, QByteArray(15, 'x')); },
         [](const SqliteStatement& s) { EXPECT_TRUE(s.uuidColumn(0).isNull()); }},
        {"a long blob is no uuid", [](SqliteStatement& s) { s.bindBlob(1, QByteArray(17, 'x')); },
         [](const SqliteStatement& s) { EXPECT_TRUE(s.uuidColumn(0).isNull()); }},
        {"ASCII text", [](SqliteStatement& s) { s.bindText(1, QStringLiteral("plain ASCII ~\x7f")); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.textColumn(0), QStringLiteral("plain ASCII ~\x7f")); }},
        {"long ASCII text", [](SqliteStatement& s) { s.bindText(1, QString(300, u'a') + QStringLiteral("\0z")); },
         [](const SqliteStatement& s) {
             EXPECT_EQ(s.columnType(0), Type::text);
             // 300 letters, a NUL and a "z" make 302 characters; a length taken from the first NUL
             // would cut the text at 300.
             EXPECT_EQ(s.textColumn(0), QString(300, u'a') + QStringLiteral("\0z"));
         }},
        {"ASCII text with a NUL", [](SqliteStatement& s) { s.bindText(1, QStringLiteral("a\0b")); },
         [](const SqliteStatement& s) {
             EXPECT_EQ(s.columnType(0), Type::text);
             EXPECT_EQ(s.textColumn(0), QStringLiteral("a\0b"));
         }},
        {"a number read as text", [](SqliteStatement& s) { s.bindInt(1, -42); },
         [](const SqliteStatement& s) { EXPECT_EQ(s.textColumn(0), QStringLiteral("-42")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the table so that the select further down finds just the row of this case.
        db.execute(QStringLiteral("DELETE FROM t"));
        {
            // The block gives the insert statement back before the value is read.
            auto insert = db.statement(QStringLiteral("INSERT INTO t VALUES(?)"));
            c.bind(*insert);
            insert->run();
        }
        auto select = db.statement(QStringLiteral("SELECT v FROM t"));
        ASSERT_TRUE(select->step());
        c.check(*select);
        // A second step finds nothing, so the insert made exactly one row.
        EXPECT_FALSE(select->step());
    }
}

// A text read with the one it likely equals comes back as that one, sharing its data, only when
// the two are equal; otherwise as stored.
TEST(SqliteDatabaseTest, ATextEqualToTheOneGivenSharesIt)
{
    SqliteDatabase db = memory();
    db.execute(QStringLiteral("CREATE TABLE t(v)"));
    struct Case {
        const char* stored;
        const char* given;
    };
    // The unequal pairs differ by case, by a trailing character or by a non-ASCII letter. "ÿ" is
    // the bytes C3 BF in UTF-8, and "Ã¿" is the characters U+00C3 U+00BF, so comparing stored
    // bytes with characters one by one would wrongly call them equal.
    const Case cases[] = {
        {"pending", "pending"},
        {"pending", "Pending"},
        {"pending", "pending "},
        {"Grüße ✓", "Grüße ✓"},
        {"Grüße ✓", "Grüsse ✓"},
        {"abc", "abcd"},
        {"ÿ", "ÿ"},
        {"ÿ", "Ã¿"},
        {"plain", "plaín"},
    };
    for (const Case& c : cases) {
        const QString stored = QString::fromUtf8(c.stored);
        const QString given = QString::fromUtf8(c.given);
        SCOPED_TRACE(std::string(c.stored) + " / " + c.given);
        db.execute(QStringLiteral("DELETE FROM t"));
        {
            auto insert = db.statement(QStringLiteral("INSERT INTO t VALUES(?)"));
            insert->bindText(1, stored);
            insert->run();
        }
        auto select = db.statement(QStringLiteral("SELECT v FROM t"));
        ASSERT_TRUE(select->step());
        const QString read = select->textColumn(0, given);
        EXPECT_EQ(read, stored);
        // The two strings are built separately and share no data even when equal, so sharing can
        // only come from textColumn() handing back the given one.
        EXPECT_EQ(read.isSharedWith(given), stored == given);
    }
}

TEST(SqliteDatabaseTest, FailuresCarrySqlitesExtendedCodeAndText)
{
    ScratchDirectory scratch;
    const QString garbage = garbageFile(scratch);
    // The temporary connection closes at the end of this statement and leaves a valid file for the
    // read-only case to open.
    SqliteDatabase::open(scratch.file(QStringLiteral("real.db")), Mode::readWriteCreate)
        .execute(QStringLiteral("CREATE TABLE u(v)"));
    SqliteDatabase db = memory();
    db.execute(QStringLiteral("CREATE TABLE t(k PRIMARY KEY)"));
    db.execute(QStringLiteral("INSERT INTO t VALUES(1)"));

    struct Case {
        const char* name;
        std::function<void()> body;
        int code;
        const char* text;
    };
    // Each case has its own cause: the create mode makes a missing file but not its missing
    // directories, and the garbage file opens but fails on its first query.
    const Case cases[] = {
        {"constraint", [&] { db.execute(QStringLiteral("INSERT INTO t VALUES(1)")); }, SQLITE_CONSTRAINT_PRIMARYKEY,
         "UNIQUE constraint failed"},
        {"syntax", [&] { db.execute(QStringLiteral("SELEC 1")); }, SQLITE_ERROR, "syntax error"},
        {"missing directory",
         [&] { SqliteDatabase::open(scratch.file(QStringLiteral("no/such/db")), Mode::readWriteCreate); },
         SQLITE_CANTOPEN, "unable to open database file"},
        {"not a database",
         [&] { SqliteDatabase::open(garbage, Mode::readOnly).execute(QStringLiteral("SELECT * FROM sqlite_master")); },
         SQLITE_NOTADB, "file is not a database"},
        {"read-only",
         [&] {
             SqliteDatabase::open(scratch.file(QStringLiteral("real.db")), Mode::readOnly)
                 .execute(QStringLiteral("INSERT INTO u VALUES(1)"));
         },
         SQLITE_READONLY, "attempt to write a readonly database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SqliteError error = errorOf(c.body);
        EXPECT_EQ(error.code(), c.code) << qPrintable(error.debugDescription());
        // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_PRIMARYKEY is
        // 1555, or 6 * 256 + 19, and 19 is SQLITE_CONSTRAINT.
        EXPECT_EQ(error.primaryCode(), c.code & 0xff);
        EXPECT_TRUE(error.message().contains(QLatin1String(c.text))) << qPrintable(error.message());
        EXPECT_FALSE(error.isBusy());
    }
    // The refused duplicate left the one row inserted before the cases.
    EXPECT_EQ(count(db, QStringLiteral("t")), 1);
}

TEST(SqliteDatabaseTest, CachedStatementsAreReusedAndANestedUseGetsItsOwn)
{
    SqliteDatabase db = memory();
    db.execute(QStringLiteral("CREATE TABLE t(v)"));
    db.execute(QStringLiteral("INSERT INTO t VALUES(1),(2)"));
    const QString sql = QStringLiteral("SELECT v FROM t ORDER BY v");
    SqliteStatement* first = nullptr;
    {
        auto outer = db.statement(sql);
        // Keeps the address to recognise the statement after its handle is gone.
        first = &*outer;
        ASSERT_TRUE(outer->step());
        // The outer use is still on its first row, so the same SQL has to yield a separate
        // statement; sharing one would reset or advance the outer cursor.
        auto inner = db.statement(sql);
        EXPECT_NE(&*inner, first);
        ASSERT_TRUE(inner->step());
        EXPECT_EQ(inner->intColumn(0), 1);
        ASSERT_TRUE(outer->step());  // the nested use did not move the outer one
        EXPECT_EQ(outer->intColumn(0), 2);
    }
    auto again = db.statement(sql);
    // The inner handle is given back before the outer one, yet the next use gets the outer
    // statement again.
    EXPECT_EQ(&*again, first);
    ASSERT_TRUE(again->step());  // given back reset: it starts over
    EXPECT_EQ(again->intColumn(0), 1);
}

TEST(SqliteDatabaseTest, GivingAStatementBackEndsItsSnapshot)
{
    ScratchDirectory scratch;
    const QString path = scratch.file(QStringLiteral("shared.db"));
    SqliteDatabase reader = walDatabase(path);
    SqliteDatabase writer = SqliteDatabase::open(path, Mode::readWriteCreate);
    // In WAL mode a reader keeps its snapshot while a statement is unfinished. count() never steps
    // to the end, so giving the statement back has to end the snapshot; otherwise the count after
    // the insert would still be 0.
    EXPECT_EQ(count(reader, QStringLiteral("t")), 0);
    writer.execute(QStringLiteral("INSERT INTO t VALUES(1)"));
    EXPECT_EQ(count(reader, QStringLiteral("t")), 1);
}

TEST(SqliteDatabaseTest, TransactionRollsBackUnlessCommitted)
{
    SqliteDatabase db = memory();
    db.execute(QStringLiteral("CREATE TABLE t(v)"));
    try {
        SqliteTransaction transaction(db);
        db.execute(QStringLiteral("INSERT INTO t VALUES(1)"));
        // The missing table makes this throw after the first insert has succeeded. commit() is
        // skipped, and unwinding destroys the transaction, which takes the first row back too.
        db.execute(QStringLiteral("INSERT INTO missing VALUES(1)"));
        transaction.commit();
        ADD_FAILURE() << "committed";
    } catch (const SqliteError&) {}
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(count(db, QStringLiteral("t")), 0);

    {
        SqliteTransaction transaction(db, SqliteTransaction::Mode::deferred);
        db.execute(QStringLiteral("INSERT INTO t VALUES(2)"));
        EXPECT_TRUE(db.inTransaction());
        transaction.commit();
    }
    EXPECT_EQ(count(db, QStringLiteral("t")), 1);
}

TEST(SqliteDatabaseTest, AWriteLockHeldElsewhereIsBusy)
{
    ScratchDirectory scratch;
    const QString path = scratch.file(QStringLiteral("busy.db"));
    SqliteDatabase holder = walDatabase(path);
    // With a wait of zero the second connection reports busy at once instead of waiting for the
    // lock.
    SqliteDatabase waiter = SqliteDatabase::open(path, Mode::readWriteCreate, std::chrono::milliseconds(0));
    SqliteTransaction held(holder);
    // The constructor itself has to fail, with nothing written yet, so the default mode must take
    // the write lock at BEGIN and not at the first write.
    const SqliteError error = errorOf([&] { SqliteTransaction blocked(waiter); });
    EXPECT_TRUE(error.isBusy()) << qPrintable(error.debugDescription());
    EXPECT_FALSE(waiter.inTransaction());
}

TEST(SqliteDatabaseTest, BackupCopiesCommitsStillInTheWriteAheadLog)
{
    ScratchDirectory scratch;
    const QString path = scratch.file(QStringLiteral("live.db"));
    SqliteDatabase live = walDatabase(path);
    // Without automatic checkpoints the row stays in the log. The live connection must also stay
    // open, since closing the last one would move the log into the main file.
    live.execute(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    live.execute(QStringLiteral("INSERT INTO t VALUES('in the log')"));
    // Makes sure that the log holds data, or the copy would prove nothing about it.
    ASSERT_GT(QFile(path + QStringLiteral("-wal")).size(), 0);

    const QString copyPath = scratch.file(QStringLiteral("copy.db"));
    {
        // Both connections close with this block, so the copy is checked through a fresh one that
        // sees only what reached its file.
        SqliteDatabase source = SqliteDatabase::open(path, Mode::readOnly);
        SqliteDatabase copy = SqliteDatabase::open(copyPath, Mode::readWriteCreate);
        SqliteBackup::copy(source, copy);
    }
    SqliteDatabase copy = SqliteDatabase::open(copyPath, Mode::readOnly);
    auto rows = copy.statement(QStringLiteral("SELECT v FROM t"));
    ASSERT_TRUE(rows->step());
    EXPECT_EQ(rows->textColumn(0), QStringLiteral("in the log"));
}

TEST(SqliteDatabaseTest, BackupOfANonDatabaseFails)
{
    ScratchDirectory scratch;
    // Opening lies outside errorOf(), so the error has to come from the copy itself.
    SqliteDatabase source = SqliteDatabase::open(garbageFile(scratch), Mode::readOnly);
    SqliteDatabase copy = memory();
    EXPECT_EQ(errorOf([&] { SqliteBackup::copy(source, copy); }).primaryCode(), SQLITE_NOTADB);
}

// The seam counts the steps that change the database and the transaction's BEGIN and COMMIT, not
// reads; a failed write leaves the database as it was.
TEST(SqliteDatabaseTest, WriteFaultsFailTheNthWrite)
{
    SqliteDatabase db = memory();
    db.execute(QStringLiteral("CREATE TABLE t(v)"));
    // One run makes four counted writes: BEGIN, two inserts and COMMIT. The count() in between is
    // a read and must not shift the numbering.
    const auto write = [&] {
        SqliteTransaction transaction(db);
        count(db, QStringLiteral("t"));
        auto insert = db.statement(QStringLiteral("INSERT INTO t VALUES(?)"));
        for (int v : {1, 2}) {
            insert->bindInt(1, v).run();
            // SQLite refuses new bindings on a statement that was stepped and not reset, so the
            // second value needs this.
            insert->reset();
        }
        transaction.commit();
    };
    // The failing step is BEGIN for 1, an insert for 2 and 3, and COMMIT for 4.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        WriteFaults::failNth(n);
        const SqliteError error = errorOf(write);
        EXPECT_EQ(WriteFaults::failedWrite(), WriteFaults::Write::sqlite);
        WriteFaults::disarm();
        EXPECT_EQ(error.code(), SQLITE_IOERR_WRITE);
        // This covers the failed COMMIT as well: no transaction may stay open, and neither of the
        // two rows may remain.
        EXPECT_FALSE(db.inTransaction());
        EXPECT_EQ(count(db, QStringLiteral("t")), 0);
    }
    // A fault set for the fifth write is never reached by a run of four, so the run succeeds while
    // the writes are still counted.
    WriteFaults::failNth(5);
    write();
    EXPECT_EQ(WriteFaults::writesSeen(), 4);
    EXPECT_EQ(WriteFaults::failedWrite(), std::nullopt);
    WriteFaults::disarm();
    EXPECT_EQ(count(db, QStringLiteral("t")), 2);
}

}  // namespace
}  // namespace pellora::test
