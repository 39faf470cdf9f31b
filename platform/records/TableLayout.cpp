/*
 * Derives from a record type's schema the SQL text and column names for its table. The constructor
 * walks the fields once, filling the select and insert lists and the per-field columns in step,
 * then joins them into finished statements. The static linkSide works apart from that, settling
 * which side of a relationship owns its shared rows.
 */
#include "platform/records/TableLayout.h"

#include "platform/records/RecordType.h"

namespace pellora {

QString TableLayout::quoted(const QString& identifier)
{
    // Identifiers are checked by RecordType to be plain names; quoting keeps keywords usable.
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

TableLayout::LinkSide TableLayout::linkSide(const RecordType& type, int fieldIndex)
{
    const QString mine = type.name() + QLatin1Char('.') + type.field(fieldIndex).name;
    const RecordType& target = type.targetOf(fieldIndex);
    const QString theirs = target.name() + QLatin1Char('.') + target.field(type.inverseOf(fieldIndex)).name;
    const QString owner = QStringLiteral("owner"), targetColumn = QStringLiteral("target");
    const QString ownerPosition = QStringLiteral("ownerPosition"), targetPosition = QStringLiteral("targetPosition");
    // Both sides must arrive at the same relationship name. For "Note.tags" and "Tag.notes" the
    // first sorts lower, so asking from Note gives owner/target and asking from Tag gives the same
    // name with the columns swapped. A field that is its own inverse compares equal and reads as
    // owner.
    if (mine <= theirs)
        return {mine, owner, targetColumn, ownerPosition, targetPosition};
    return {theirs, targetColumn, owner, targetPosition, ownerPosition};
}

TableLayout::TableLayout(const RecordType& type) : table(quoted(type.name()))
{
    QStringList select{table + QStringLiteral("._key")};
    QStringList insertColumns{QStringLiteral("_key")};
    for (int i = 0; i < type.fields().size(); ++i) {
        const FieldSpec& fieldSpec = type.field(i);
        QString column = fieldSpec.type == FieldType::toMany ? quoted(QStringLiteral("_has_") + fieldSpec.name)
                                                             : quoted(fieldSpec.name);
        select.append(table + QLatin1Char('.') + column);
        insertColumns.append(column);
        columnOf.append(column);
        if (fieldSpec.type == FieldType::toOne) {
            positionColumnOf.append(quoted(QLatin1Char('_') + fieldSpec.name + QStringLiteral("_position")));
            toOneFields.append(i);
        } else {
            // An empty entry keeps this list indexed by field, which the loop below relies on.
            positionColumnOf.append(QString());
        }
    }
    // Positions follow all field columns, so field i is insert parameter i + 2, counting from 1.
    // Three fields with one to-one link give 1 + 3 + 1 = 5 placeholders.
    for (int i : toOneFields)
        insertColumns.append(positionColumnOf[i]);
    selectColumns = select.join(QLatin1Char(','));
    selectAll = QStringLiteral("SELECT %1 FROM %2 ORDER BY %2._rowid").arg(selectColumns, table);
    selectByKey = QStringLiteral("SELECT %1 FROM %2 WHERE %2._key=?").arg(selectColumns, table);
    QStringList placeholders;
    placeholders.fill(QStringLiteral("?"), insertColumns.size());
    insert = QStringLiteral("INSERT INTO %1(%2) VALUES(%3)")
                 .arg(table, insertColumns.join(QLatin1Char(',')), placeholders.join(QLatin1Char(',')));
    deleteByKey = QStringLiteral("DELETE FROM %1 WHERE _key=?").arg(table);
}

}  // namespace pellora
