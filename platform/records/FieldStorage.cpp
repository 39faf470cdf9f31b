/*
 * Converts a FieldValue to and from one SQLite column. bind picks the column form from the
 * alternative the value holds, while readInto picks it from the field type it is given, so the two
 * must be changed together or stored values read back as something else. Text lists pass through
 * encodeList and decodeList as a QDataStream blob.
 */
#include "platform/records/FieldStorage.h"

#include "platform/sqlite/SqliteStatement.h"

#include <QDataStream>
#include <QIODevice>

namespace pellora::FieldStorage {

namespace {

QByteArray encodeList(const QStringList& list)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Writer and reader pin the same stream version; without it the blob format would follow the
    // Qt in use, and stored lists could become unreadable after an upgrade.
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

}  // namespace

void bind(SqliteStatement& statement, int index, const FieldValue& value)
{
    struct Binder {
        SqliteStatement& s;
        int i;
        void operator()(std::monostate) const { s.bindNull(i); }
        void operator()(bool v) const { s.bindInt(i, v ? 1 : 0); }
        void operator()(qint64 v) const { s.bindInt(i, v); }
        void operator()(double v) const { s.bindReal(i, v); }
        void operator()(const QString& v) const { s.bindText(i, v); }
        void operator()(const QUuid& v) const { s.bindUuid(i, v); }
        void operator()(Date v) const { s.bindReal(i, v.secondsSinceReferenceDate); }
        void operator()(const QStringList& v) const { s.bindBlob(i, encodeList(v)); }
    };
    std::visit(Binder{statement, index}, value);
}

void readInto(FieldValue& out, const SqliteStatement& statement, int column, FieldType type, const FieldValue* likely)
{
    const SqliteStatement::ColumnType stored = statement.columnType(column);
    // NULL becomes absent before the type is looked at, so even a required field can come out
    // absent here; ModelContext::readRow then puts in its default.
    if (stored == SqliteStatement::ColumnType::null) {
        out.emplace<std::monostate>();
        return;
    }
    switch (type) {
    case FieldType::uuid: out.emplace<QUuid>(statement.uuidColumn(column, stored)); return;
    case FieldType::text:
    case FieldType::jsonText:
        out.emplace<QString>(statement.textColumn(column, stored, likely ? std::get_if<QString>(likely) : nullptr));
        return;
    case FieldType::boolean: out.emplace<bool>(statement.intColumn(column) != 0); return;
    case FieldType::int64: out.emplace<qint64>(statement.intColumn(column)); return;
    case FieldType::real: out.emplace<double>(statement.realColumn(column)); return;
    case FieldType::date: out.emplace<Date>(statement.realColumn(column)); return;
    case FieldType::textList: out.emplace<QStringList>(decodeList(statement.blobColumn(column))); return;
    case FieldType::toOne:
    case FieldType::toMany: break;
    }
    // Relationships are not FieldValues: readRow handles their columns itself, so here they read
    // as absent.
    out.emplace<std::monostate>();
}

}  // namespace pellora::FieldStorage
