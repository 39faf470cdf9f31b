/*
 * Opens and closes a SQLite connection and runs SQL on it, either directly or through a cache of
 * prepared statements keyed by their text. A cached statement is shared between the cache and the
 * handle lent to the caller, and its lent flag decides whether the next request may reuse it.
 * Failures leave as SqliteError, built from the connection's state.
 */
#include "platform/sqlite/SqliteDatabase.h"

#include "platform/foundation/WriteFaults.h"
#include "platform/sqlite/SqliteError.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QFile>
#include <sqlite3.h>

namespace pellora {

SqliteDatabase SqliteDatabase::open(const QString& path, SqliteOpenMode mode, std::chrono::milliseconds busyTimeout)
{
    // A connection is used by one thread at a time, so SQLite's own lock around every call (four
    // per column read) is only cost.
    const int flags
        = (mode == SqliteOpenMode::readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        | SQLITE_OPEN_NOMUTEX;
    sqlite3* db = nullptr;
    const int code = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        // The error copies its message out of the connection, so it must be built before the
        // close. A failed open usually still hands back a handle that needs closing.
        const SqliteError error = SqliteError::fromConnection(db, code);
        sqlite3_close_v2(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, int(busyTimeout.count()));
    return SqliteDatabase(db);
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

// The source is left with a null connection, which closing accepts as a no-op.
SqliteDatabase::SqliteDatabase(SqliteDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_))
{}

SqliteDatabase& SqliteDatabase::operator=(SqliteDatabase&& other) noexcept
{
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        statements_ = std::move(other.statements_);
    }
    return *this;
}

void SqliteDatabase::close()
{
    // The cache lets go first, so idle statements are finalised and do not hold the connection
    // open.
    statements_.clear();
    // A statement still lent out keeps the connection until it is finalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void SqliteDatabase::execute(const QString& sql)
{
    SqliteStatement(*this, sql).run();
}

void SqliteDatabase::executeScript(const QString& sql)
{
    // The whole script counts as one write here, however many statements it holds.
    if (WriteFaults::shouldFail(WriteFaults::Write::sqlite))
        throw SqliteError::simulatedWriteFailure();
    const int code = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        SqliteError::raise(db_, code);
}

SqliteCachedStatement SqliteDatabase::statement(const QString& sql)
{
    auto it = statements_.find(sql);
    if (it == statements_.end())
        it = statements_.insert(sql, std::shared_ptr<SqliteStatement>(new SqliteStatement(db_, sql, true)));
    // If a loop over a query asks for the same SQL again, sharing the statement would reset the
    // outer loop's rows. The extra statement stays out of the cache and is finalised with its
    // handle.
    if ((*it)->lent_)
        return SqliteCachedStatement(std::shared_ptr<SqliteStatement>(new SqliteStatement(db_, sql, false)));
    return SqliteCachedStatement(*it);
}

bool SqliteDatabase::inTransaction() const
{
    return sqlite3_get_autocommit(db_) == 0;
}

int SqliteDatabase::changes() const
{
    return sqlite3_changes(db_);
}

}  // namespace pellora
