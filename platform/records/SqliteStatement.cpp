/*
 * Wraps one prepared SQLite statement, binding field values to its parameters and reading columns
 * back as field values. A caller binds, calls step and reads columns while it returns true, then
 * calls reset before binding again. Parameters count from 1 and columns from 0, as SQLite has it.
 * Errors from preparing and stepping leave through fail as a RecordStoreError.
 */
#include "platform/records/SqliteStatement.h"

#include "platform/foundation/Uuid.h"
#include "platform/records/RecordStoreError.h"

#include <QDataStream>
#include <QIODevice>
#include <sqlite3.h>

namespace pellora {

namespace {

const char16_t emptyText[] = u"";  // sqlite binds a null pointer as NULL, so an empty text needs a real one

// Text lists keep every string exactly and tell absent (NULL) from empty.
QByteArray encodeList(const QStringList& list)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Writer and reader must use the same fixed stream version, or lists already stored could
    // become unreadable. An empty list still encodes to four bytes, a count of zero.
    stream.setVersion(QDataStream::Qt_6_0);
    stream << list;
    return bytes;
}

QStringList decodeList(const QByteArray& bytes)
{
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_6_0);
    QStringList list;
    stream >> list;
    return list;
}

QByteArray blobColumn(sqlite3_stmt* statement, int column)
{
    // The pointer belongs to SQLite and lasts only until the statement moves on or the column is
    // converted, so the bytes are copied out.
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return QByteArray(static_cast<const char*>(data), size);
}

QString textColumn(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its size, since this call may convert the column to UTF-16. The
    // size is in bytes: "abc" gives 6, hence 3 characters.
    const void* data = sqlite3_column_text16(statement, column);
    const int bytes = sqlite3_column_bytes16(statement, column);
    return QString(static_cast<const QChar*>(data), bytes / 2);
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql) : db_(db)
{
    const int code
        = sqlite3_prepare16_v3(db, sql.utf16(), int(sql.size() * 2), SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    // The destructor does not run when a constructor throws, but SQLite leaves no statement behind
    // after a failed prepare, so nothing leaks.
    if (code != SQLITE_OK)
        fail(db, code);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

void SqliteStatement::execute(sqlite3* db, const QString& sql)
{
    SqliteStatement statement(db, sql);
    statement.run();
}

void SqliteStatement::fail(sqlite3* db, int code)
{
    // The connection describes its most recent call, so no unrelated call on it may come between
    // the failure and this point. Without a connection, the passed code supplies the text.
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    throw RecordStoreError(RecordStoreError::Case::sqlite, extended ? extended : code, message);
}

void SqliteStatement::bindValue(int index, const FieldValue& value)
{
    struct Binder {
        SqliteStatement& s;
        int i;
        // An absent value is stored as NULL, which valueColumn turns back into an absent value.
        void operator()(std::monostate) const { s.bindNull(i); }
        void operator()(bool v) const { s.bindInt(i, v ? 1 : 0); }
        void operator()(qint64 v) const { s.bindInt(i, v); }
        void operator()(double v) const { sqlite3_bind_double(s.statement_, i, v); }
        void operator()(const QString& v) const { s.bindText(i, v); }
        void operator()(const QUuid& v) const { s.bindKey(i, v); }
        void operator()(Date v) const { sqlite3_bind_double(s.statement_, i, v.secondsSinceReferenceDate); }
        void operator()(const QStringList& v) const
        {
            const QByteArray bytes = encodeList(v);
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because bytes is
            // gone before the statement runs.
            sqlite3_bind_blob(s.statement_, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        }
    };
    std::visit(Binder{*this, index}, value);
}

void SqliteStatement::bindKey(int index, const QUuid& key)
{
    const QByteArray bytes = key.toRfc4122();
    sqlite3_bind_blob(statement_, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindInt(int index, qint64 value)
{
    sqlite3_bind_int64(statement_, index, value);
}

void SqliteStatement::bindText(int index, const QString& text)
{
    const void* data = text.isEmpty() ? static_cast<const void*>(emptyText) : static_cast<const void*>(text.utf16());
    sqlite3_bind_text16(statement_, index, data, int(text.size() * 2), SQLITE_TRANSIENT);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(statement_, index);
}

bool SqliteStatement::step()
{
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    // Resetting reports the step's error again on the connection, so fail can still read its code
    // and text.
    sqlite3_reset(statement_);
    fail(db_, code);
}

void SqliteStatement::run()
{
    // Rows are discarded, and the statement is not reset at the end.
    while (step()) {}
}

void SqliteStatement::reset()
{
    sqlite3_reset(statement_);
    // Resetting alone keeps the old bindings; clearing them makes a parameter that is not bound
    // again NULL.
    sqlite3_clear_bindings(statement_);
}

int SqliteStatement::changes() const
{
    // Counts the connection's latest completed insert, update or delete, not necessarily this
    // statement's, so read it straight after run.
    return sqlite3_changes(db_);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

qint64 SqliteStatement::intColumn(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

QUuid SqliteStatement::keyColumn(int column) const
{
    if (isNull(column))
        return {};
    // The stored type is tested before any read can convert it. Text is parsed, a blob must have
    // exactly 16 bytes, and whatever does not fit yields a null key.
    if (sqlite3_column_type(statement_, column) == SQLITE_TEXT)
        return Uuid::parse(textColumn(statement_, column)).value_or(QUuid());
    const QByteArray bytes = blobColumn(statement_, column);
    return bytes.size() == 16 ? QUuid::fromRfc4122(bytes) : QUuid();
}

FieldValue SqliteStatement::valueColumn(int column, FieldType type) const
{
    if (isNull(column))
        return std::monostate{};
    // The declared field type picks the reader, not the type SQLite stored. Relationship kinds
    // hold no plain value and come back absent.
    switch (type) {
    case FieldType::uuid: return keyColumn(column);
    case FieldType::text:
    case FieldType::jsonText: return textColumn(statement_, column);
    case FieldType::boolean: return sqlite3_column_int64(statement_, column) != 0;
    case FieldType::int64: return qint64(sqlite3_column_int64(statement_, column));
    case FieldType::real: return sqlite3_column_double(statement_, column);
    case FieldType::date: return Date(sqlite3_column_double(statement_, column));
    case FieldType::textList: return decodeList(blobColumn(statement_, column));
    case FieldType::toOne:
    case FieldType::toMany: break;
    }
    return std::monostate{};
}

}  // namespace pellora
