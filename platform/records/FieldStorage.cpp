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

namespace {

// The column's value, its stored type asked once; a text equal to `likely` comes back as it.
FieldValue read(const SqliteStatement& statement, int column, FieldType type, const QString* likely)
{
    const SqliteStatement::ColumnType stored = statement.columnType(column);
    if (stored == SqliteStatement::ColumnType::null)
        return std::monostate{};
    switch (type) {
    case FieldType::uuid: return statement.uuidColumn(column, stored);
    case FieldType::text:
    case FieldType::jsonText: return statement.textColumn(column, stored, likely);
    case FieldType::boolean: return statement.intColumn(column) != 0;
    case FieldType::int64: return statement.intColumn(column);
    case FieldType::real: return statement.realColumn(column);
    case FieldType::date: return Date(statement.realColumn(column));
    case FieldType::textList: return decodeList(statement.blobColumn(column));
    case FieldType::toOne:
    case FieldType::toMany: break;
    }
    return std::monostate{};
}

}  // namespace

FieldValue read(const SqliteStatement& statement, int column, FieldType type)
{
    return read(statement, column, type, nullptr);
}

FieldValue read(const SqliteStatement& statement, int column, FieldType type, const FieldValue& likely)
{
    return read(statement, column, type, std::get_if<QString>(&likely));
}

}  // namespace pellora::FieldStorage
