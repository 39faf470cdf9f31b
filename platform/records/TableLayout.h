#pragma once

#include <QList>
#include <QString>

namespace pellora {

class RecordType;

// The SQL shape of one record type. A table has the hidden columns _rowid (insertion order) and
// _key (the persistent key), then one column per field in schema order: a value column, "_has_<f>"
// for a to-many list (absent vs present), or the owner's key "<f>" for a to-one link, whose list
// position sits in "_<f>_position". Many-to-many pairs live in the shared "_links" table, one row
// per linked pair with each side's list position, so the two sides can never disagree in the store.
struct TableLayout {
    explicit TableLayout(const RecordType& type);

    static QString quoted(const QString& identifier);

    // How one side of a many-to-many relationship reads its "_links" rows. The side whose
    // "Type.field" name sorts first is the row's owner and names the relationship.
    struct LinkSide {
        QString relationship;
        QString mine, other;                // "owner"/"target" columns
        QString myPosition, otherPosition;  // "ownerPosition"/"targetPosition" columns
    };
    static LinkSide linkSide(const RecordType& type, int fieldIndex);

    QString table;          // quoted table name
    QString selectColumns;  // _key, then one column per field, qualified with the table
    QString selectAll;      // every row in insertion order
    QString selectByKey;    // one row by _key
    QString insert;         // _key, one column per field, then the to-one positions
    QString deleteByKey;
    QList<QString> columnOf;          // per field, quoted
    QList<QString> positionColumnOf;  // per to-one field, quoted; empty otherwise
    QList<int> toOneFields;           // in schema order, as their positions appear in insert
};

}  // namespace pellora
