#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

struct sqlite3;
struct sqlite3_stmt;

namespace pellora {

class SqliteDatabase;

// One prepared SQLite statement of a connection, used by one thread at a time. Every value goes in
// as a bound parameter; SQL text only ever holds the store's own identifiers. Indexes of bound
// parameters count from 1 and columns from 0, as SQLite counts them. Every failure throws
// SqliteError. A statement must not outlive its connection.
class SqliteStatement {
public:
    enum class ColumnType { integer, real, text, blob, null };

    // Prepares `sql`, a single statement.
    SqliteStatement(SqliteDatabase& database, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bindNull(int index);
    SqliteStatement& bindInt(int index, qint64 value);
    SqliteStatement& bindReal(int index, double value);
    // Empty text binds as empty text, never as NULL.
    SqliteStatement& bindText(int index, const QString& text);
    SqliteStatement& bindBlob(int index, const QByteArray& bytes);
    // The 16 bytes of RFC 4122 as a blob (the null UUID too: it reads back as the null UUID).
    SqliteStatement& bindUuid(int index, const QUuid& uuid);

    // Moves to the next row: true while one is available, false when done. A failed step resets
    // the statement (bindings stay).
    bool step();
    // Steps to the end.
    void run();
    // Ends the current execution and clears the bindings, so the statement can run again.
    void reset();
    // Rows changed by the connection's last finished INSERT, UPDATE or DELETE.
    int changes() const;

    int columnCount() const;
    ColumnType columnType(int column) const;
    bool isNull(int column) const { return columnType(column) == ColumnType::null; }
    qint64 intColumn(int column) const;
    double realColumn(int column) const;
    QString textColumn(int column) const;
    // The same text, given as `same` (sharing its data, nothing allocated) when they are equal:
    // for reading a text that most likely did not change.
    QString textColumn(int column, const QString& same) const;
    QByteArray blobColumn(int column) const;
    // A 16-byte blob as RFC 4122, or a text in UUID form; anything else (NULL included) reads as
    // the null UUID.
    QUuid uuidColumn(int column) const;
    // The two above for a column whose type columnType has given already: a row read field by
    // field asks each column's type once.
    QString textColumn(int column, ColumnType type, const QString* same) const;
    QUuid uuidColumn(int column, ColumnType type) const;

private:
    friend class SqliteDatabase;
    friend class SqliteCachedStatement;
    SqliteStatement(sqlite3* db, const QString& sql, bool persistent);
    void check(int resultCode) const;

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    bool writes_ = false;   // changes the database: a counted write of WriteFaults
    bool started_ = false;  // stepped since the last reset
    bool lent_ = false;     // lent out by SqliteDatabase::statement
};

}  // namespace pellora
