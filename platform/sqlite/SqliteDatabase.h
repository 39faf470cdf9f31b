#pragma once

#include "platform/sqlite/SqliteCachedStatement.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <memory>

struct sqlite3;

namespace pellora {

class SqliteStatement;

enum class SqliteOpenMode {
    readOnly,         // SQLITE_OPEN_READONLY
    readWriteCreate,  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
};

// One SQLite connection, used by one thread at a time, with extended result codes on. Owns the
// cache of its prepared statements. Every failure throws SqliteError.
class SqliteDatabase {
public:
    // Opens `path` (":memory:" for a private in-memory database). A write waits up to `busyTimeout`
    // for another connection's lock before failing with SQLITE_BUSY. The handle a failed open
    // leaves behind is closed.
    static SqliteDatabase open(const QString& path, SqliteOpenMode mode,
                               std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(0));
    ~SqliteDatabase();
    SqliteDatabase(SqliteDatabase&& other) noexcept;
    SqliteDatabase& operator=(SqliteDatabase&& other) noexcept;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Runs one statement to its end.
    void execute(const QString& sql);
    // Runs several statements separated by ";" (a schema script); stops at the first failure.
    void executeScript(const QString& sql);

    // The cached statement for `sql`, prepared on first use and lent out until the returned
    // object goes; a nested use of the same SQL gets a statement of its own.
    SqliteCachedStatement statement(const QString& sql);

    // Whether a transaction is open (false in SQLite's autocommit mode).
    bool inTransaction() const;
    // Rows changed by the last finished INSERT, UPDATE or DELETE.
    int changes() const;

    // The raw connection, for the few SQLite calls this layer does not wrap (SqliteBackup).
    sqlite3* handle() const { return db_; }

private:
    explicit SqliteDatabase(sqlite3* db) : db_(db) {}
    void close();

    sqlite3* db_ = nullptr;
    QHash<QString, std::shared_ptr<SqliteStatement>> statements_;
};

}  // namespace pellora
