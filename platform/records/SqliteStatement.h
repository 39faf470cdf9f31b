#pragma once

#include "platform/records/FieldSpec.h"
#include "platform/records/FieldValue.h"

#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace pellora {

// One prepared SQLite statement. Every value is bound as a parameter; SQL text only ever holds
// identifiers from the schema. Errors are thrown as RecordStoreError.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Runs a statement that returns no rows.
    static void execute(sqlite3* db, const QString& sql);
    [[noreturn]] static void fail(sqlite3* db, int code);

    void bindValue(int index, const FieldValue& value);  // 1-based, as SQLite counts
    void bindKey(int index, const QUuid& key);           // a null key binds NULL
    void bindInt(int index, qint64 value);
    void bindText(int index, const QString& text);
    void bindNull(int index);

    // True while a row is available; false when done.
    bool step();
    void run();  // steps to the end
    void reset();
    // Rows changed by the last run.
    int changes() const;

    bool isNull(int column) const;
    qint64 intColumn(int column) const;
    QUuid keyColumn(int column) const;
    // The column read as the given field type; NULL reads as absent.
    FieldValue valueColumn(int column, FieldType type) const;

    bool inUse = false;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// A cached statement lent out for one use; resetting it on release ends its read snapshot, so
// later reads see other connections' commits.
class SqliteStatementUse {
public:
    explicit SqliteStatementUse(std::shared_ptr<SqliteStatement> statement) : statement_(std::move(statement))
    {
        statement_->inUse = true;
    }
    ~SqliteStatementUse()
    {
        if (statement_) {
            statement_->reset();
            statement_->inUse = false;
        }
    }
    SqliteStatementUse(SqliteStatementUse&& other) noexcept = default;
    SqliteStatementUse& operator=(SqliteStatementUse&&) = delete;
    SqliteStatement* operator->() const { return statement_.get(); }
    SqliteStatement& operator*() const { return *statement_; }

private:
    std::shared_ptr<SqliteStatement> statement_;
};

}  // namespace pellora
