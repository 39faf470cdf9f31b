/*
 * Wraps a prepared statement from compilation to finalisation: values are bound, step moves
 * through the rows, and the column readers take values from the current row. Bound texts and bytes
 * are copied by SQLite, so callers may drop theirs at once. Text takes a short path when it is
 * plain ASCII and goes through UTF-16 otherwise, both when binding and when reading. Column values
 * are only meaningful after step has returned true, and reset must come before binding again for
 * another run.
 */
#include "platform/sqlite/SqliteStatement.h"

#include "platform/foundation/Uuid.h"
#include "platform/foundation/WriteFaults.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteError.h"

#include <algorithm>
#include <sqlite3.h>

namespace pellora {

namespace {

// sqlite binds a null pointer as NULL, so empty text and blobs need a real one.
const char16_t emptyText[] = u"";
const char emptyBlob[] = "";

}  // namespace

SqliteStatement::SqliteStatement(SqliteDatabase& database, const QString& sql)
    : SqliteStatement(database.handle(), sql, false)
{}

SqliteStatement::SqliteStatement(sqlite3* db, const QString& sql, bool persistent) : db_(db)
{
    // The length is in bytes, two for each UTF-16 unit. The persistent flag tells SQLite the
    // statement will be kept for long, as the cached ones are.
    const int code = sqlite3_prepare16_v3(db, sql.utf16(), int(sql.size() * 2),
                                          persistent ? SQLITE_PREPARE_PERSISTENT : 0, &statement_, nullptr);
    if (code != SQLITE_OK)
        SqliteError::raise(db, code);
    // SQL that is empty or holds only a comment prepares with SQLITE_OK but yields no statement.
    if (!statement_)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("no statement in: ") + sql);
    writes_ = !sqlite3_stmt_readonly(statement_);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(statement_);
}

void SqliteStatement::check(int resultCode) const
{
    if (resultCode != SQLITE_OK)
        SqliteError::raise(db_, resultCode);
}

SqliteStatement& SqliteStatement::bindNull(int index)
{
    check(sqlite3_bind_null(statement_, index));
    return *this;
}

SqliteStatement& SqliteStatement::bindInt(int index, qint64 value)
{
    check(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bindReal(int index, double value)
{
    check(sqlite3_bind_double(statement_, index, value));
    return *this;
}

SqliteStatement& SqliteStatement::bindText(int index, const QString& text)
{
    // Texts are stored as UTF-8: a short ASCII one is handed over as those bytes, from the stack,
    // which spares SQLite a copy in UTF-16 and its conversion of that copy.
    constexpr qsizetype shortText = 256;
    // In ASCII each UTF-16 unit becomes exactly one byte, so text.size() is also the byte count
    // and the buffer cannot overflow. A text of 257 units takes the general path below.
    if (!text.isEmpty() && text.size() <= shortText && QtPrivate::isAscii(QStringView(text))) {
        char narrow[shortText];
        std::transform(text.cbegin(), text.cend(), narrow, [](QChar c) { return static_cast<char>(c.unicode()); });
        // The buffer has no terminator, hence the explicit length, and it dies on return, hence
        // SQLITE_TRANSIENT, which makes SQLite copy it before the call ends.
        check(sqlite3_bind_text(statement_, index, narrow, int(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    const void* data = text.isEmpty() ? static_cast<const void*>(emptyText) : static_cast<const void*>(text.utf16());
    check(sqlite3_bind_text16(statement_, index, data, int(text.size() * 2), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, const QByteArray& bytes)
{
    const char* data = bytes.isEmpty() ? emptyBlob : bytes.constData();
    check(sqlite3_bind_blob(statement_, index, data, int(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

SqliteStatement& SqliteStatement::bindUuid(int index, const QUuid& uuid)
{
    // From the stack, not toRfc4122()'s buffer on the heap: sqlite copies them.
    const auto bytes = Uuid::bytes(uuid);
    check(sqlite3_bind_blob(statement_, index, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT));
    return *this;
}

bool SqliteStatement::step()
{
    // Only the first step of an execution counts as a write, so a statement returning several rows
    // is counted once.
    if (writes_ && !started_ && WriteFaults::shouldFail(WriteFaults::Write::sqlite))
        throw SqliteError::simulatedWriteFailure();
    started_ = true;
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE) {
        started_ = false;  // a further step runs the statement again
        return false;
    }
    // The error is taken before the reset, while the connection still describes this failure. The
    // reset then lets the statement be bound and stepped again.
    const SqliteError error = SqliteError::fromConnection(db_, code);
    sqlite3_reset(statement_);
    started_ = false;
    throw error;
}

void SqliteStatement::run()
{
    // Rows the statement returns are skipped unread.
    while (step()) {}
}

void SqliteStatement::reset()
{
    sqlite3_reset(statement_);
    // SQLite's own reset keeps the bindings. Clearing them makes a parameter the next user forgets
    // read as NULL instead of the previous user's value, and frees copied texts and blobs.
    sqlite3_clear_bindings(statement_);
    started_ = false;
}

int SqliteStatement::changes() const
{
    return sqlite3_changes(db_);
}

int SqliteStatement::columnCount() const
{
    return sqlite3_column_count(statement_);
}

SqliteStatement::ColumnType SqliteStatement::columnType(int column) const
{
    switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER: return ColumnType::integer;
    case SQLITE_FLOAT: return ColumnType::real;
    case SQLITE_TEXT: return ColumnType::text;
    case SQLITE_BLOB: return ColumnType::blob;
    default: return ColumnType::null;
    }
}

qint64 SqliteStatement::intColumn(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double SqliteStatement::realColumn(int column) const
{
    return sqlite3_column_double(statement_, column);
}

QString SqliteStatement::textColumn(int column) const
{
    // The type is asked before the value is read, because SQLite leaves a column's reported type
    // undefined once a read has converted it.
    return textColumn(column, columnType(column), nullptr);
}

QString SqliteStatement::textColumn(int column, const QString& same) const
{
    return textColumn(column, columnType(column), &same);
}

QString SqliteStatement::textColumn(int column, ColumnType type, const QString* same) const
{
    // Texts are stored as UTF-8, and most are ASCII: those read as they are, without SQLite's
    // conversion to UTF-16 into a buffer of its own.
    if (type == ColumnType::text) {
        // The text is fetched before its size, so the size is that of the UTF-8 form. SQLite owns
        // the pointer, and a later conversion, step or reset may invalidate it, so the result is
        // copied into a QString.
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        const QLatin1StringView ascii(utf8, sqlite3_column_bytes(statement_, column));
        if (QtPrivate::isAscii(ascii))
            return same && ascii == *same ? *same : QString(ascii);
    }
    // Non-ASCII text and the other types end up here. SQLite converts numbers, so the integer 42
    // reads as "42", while NULL gives a null pointer with zero bytes and so an empty string. The
    // size is in bytes: "é" takes 2, which makes one QChar.
    const void* data = sqlite3_column_text16(statement_, column);
    const int bytes = sqlite3_column_bytes16(statement_, column);
    QString text(static_cast<const QChar*>(data), bytes / 2);
    return same && text == *same ? *same : text;
}

QByteArray SqliteStatement::blobColumn(int column) const
{
    // A blob of length zero comes back as a null pointer, just as NULL does, so both give an empty
    // array and only isNull tells them apart.
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return QByteArray(static_cast<const char*>(data), size);
}

QUuid SqliteStatement::uuidColumn(int column) const
{
    return uuidColumn(column, columnType(column));
}

QUuid SqliteStatement::uuidColumn(int column, ColumnType type) const
{
    switch (type) {
    case ColumnType::text: return Uuid::parse(textColumn(column, type, nullptr)).value_or(QUuid());
    case ColumnType::blob: {
        const void* data = sqlite3_column_blob(statement_, column);
        // The length is checked before the view is made, since the view covers 16 bytes whatever
        // the blob holds.
        if (sqlite3_column_bytes(statement_, column) != 16)
            return {};
        return QUuid::fromRfc4122(QByteArrayView(static_cast<const char*>(data), 16));
    }
    default: return {};
    }
}

}  // namespace pellora
