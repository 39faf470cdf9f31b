/*
 * Renders a directory tree or an SQLite database as text lines, so that two states of a store can
 * be compared with ==. directory() walks the files and passes over those isSqliteFile()
 * recognises, since their bytes may change while their content does not; database() reads such
 * content through SQL and prints each cell with valueText(). Both sort what they collect, because
 * neither a directory walk nor a SELECT without ORDER BY promises an order.
 */
#include "tests/support/StoreSnapshot.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Sha256.h"
#include "platform/sqlite/SqliteDatabase.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QDir>
#include <QDirIterator>
#include <QStringDecoder>

namespace pellora::test::StoreSnapshot {

namespace {

// The header identifies a main database whatever its name is; the side files do not start with it,
// so they are told by suffix.
bool isSqliteFile(const QString& path, const QByteArray& bytes)
{
    return bytes.startsWith("SQLite format 3") || path.endsWith(QLatin1String("-wal"))
        || path.endsWith(QLatin1String("-shm")) || path.endsWith(QLatin1String("-journal"));
}

QString valueText(const SqliteStatement& row, int column)
{
    using Type = SqliteStatement::ColumnType;
    switch (row.columnType(column)) {
    case Type::null: return QStringLiteral("NULL");
    case Type::integer: return QString::number(row.intColumn(column));
    // 17 significant digits tell any two different doubles apart, so a tiny change still shows.
    case Type::real: return QString::number(row.realColumn(column), 'g', 17);
    // The quotes keep the text '1' apart from the integer 1, and 'NULL' from a null.
    case Type::text: return QLatin1Char('\'') + row.textColumn(column) + QLatin1Char('\'');
    case Type::blob: return QStringLiteral("x'%1'").arg(QString::fromLatin1(row.blobColumn(column).toHex()));
    }
    return {};
}

}  // namespace

QStringList directory(const QString& directory)
{
    QStringList lines;
    const QDir root(directory);
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = root.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            lines.append(relative + QLatin1Char('/'));
            continue;
        }
        const QByteArray bytes = FileSystem::readFile(path);
        if (isSqliteFile(path, bytes))
            continue;
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        const QString text = decode(bytes);
        // A zero byte is valid UTF-8, so the decoder alone would let "a\0b" through as text; here
        // it is listed by size and hash.
        if (!decode.hasError() && !bytes.contains('\0'))
            lines.append(relative + QStringLiteral(" = ") + text);
        else
            lines.append(
                QStringLiteral("%1 = <%2 bytes, %3>").arg(relative).arg(bytes.size()).arg(Sha256::hexString(bytes)));
    }
    lines.sort();
    return lines;
}

QStringList database(const QString& path)
{
    SqliteDatabase db = SqliteDatabase::open(path, SqliteOpenMode::readOnly);
    QStringList lines;
    QStringList tables;
    {
        SqliteStatement schema(db, QStringLiteral("SELECT type, name, sql FROM sqlite_schema ORDER BY type, name"));
        while (schema.step()) {
            lines.append(QStringLiteral("schema: %1 %2 %3")
                             .arg(schema.textColumn(0), schema.textColumn(1), schema.textColumn(2)));
            // SQLite's internal tables, such as sqlite_sequence, appear in the schema lines but
            // their rows are not listed.
            if (schema.textColumn(0) == QLatin1String("table")
                && !schema.textColumn(1).startsWith(QLatin1String("sqlite_")))
                tables.append(schema.textColumn(1));
        }
    }
    for (const QString& table : std::as_const(tables)) {
        QString quoted = table;
        // Doubling the quote keeps the name one identifier: a"b is queried as "a""b".
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        SqliteStatement rows(db, QStringLiteral("SELECT * FROM \"%1\"").arg(quoted));
        QStringList tableLines;
        while (rows.step()) {
            QStringList values;
            for (int column = 0; column < rows.columnCount(); ++column)
                values.append(valueText(rows, column));
            tableLines.append(table + QStringLiteral(": ") + values.join(QStringLiteral(" | ")));
        }
        // Sorted table by table, so the rows stay grouped in the schema's name order.
        tableLines.sort();
        lines += tableLines;
    }
    return lines;
}

}  // namespace pellora::test::StoreSnapshot
