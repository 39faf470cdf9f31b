#pragma once

#include "platform/records/FieldCodec.h"
#include "platform/records/FieldSpec.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>

namespace pellora {

class Record;

// A record type: its name (the table) and its fields in schema order. Declared once, usually as a
// function-local static behind the record class's recordType().
class RecordType {
public:
    using Factory = std::shared_ptr<Record> (*)(const RecordType&);

    // Records of a type without a class of its own are plain `Record`s, read and written by field name.
    RecordType(QString name, QList<FieldSpec> fields, Factory factory = nullptr);

    template <class T>
    static RecordType of(QString name, QList<FieldSpec> fields)
    {
        return RecordType(std::move(name), std::move(fields), [](const RecordType& type) -> std::shared_ptr<Record> {
            return std::make_shared<T>(typename T::Materialised{&type});
        });
    }

    const QString& name() const { return name_; }
    const QList<FieldSpec>& fields() const { return fields_; }
    const FieldSpec& field(int index) const { return fields_[index]; }
    int indexOf(QStringView fieldName) const;
    // One line per field in schema order (FieldSpec::description).
    QStringList schemaDescription() const;

    // The index of a value field of C++ type T; a missing field or a type mismatch is a programming
    // error and aborts.
    template <class T>
    int valueFieldIndex(QStringView fieldName) const
    {
        const int index = requireField(fieldName);
        if (!FieldCodec<T>::matches(fields_[index]))
            typeMismatch(index);
        return index;
    }
    int relationshipFieldIndex(QStringView fieldName, FieldType kind) const;
    // The index of a value field of any type (generic access by name).
    int requireValueField(QStringView fieldName) const;

    // Relationship bookkeeping: a dense slot per relationship field, the resolved target and inverse.
    int relationshipSlot(int fieldIndex) const { return slots_[fieldIndex]; }
    int relationshipCount() const { return relationshipCount_; }
    const RecordType& targetOf(int fieldIndex) const { return fields_[fieldIndex].target(); }
    int inverseOf(int fieldIndex) const;

    std::shared_ptr<Record> materialise() const;

    // How often, in any context, a field of this type's records may have come to hold something
    // else: written, its link changed on either side, read again from the store or rolled back.
    // While the count of a field stays the same, every record holds there what it held before.
    quint64 changeCount(int fieldIndex) const { return changes_[fieldIndex]; }
    // The changes of every field, and every record of the type made, read, inserted, deleted,
    // restored or dropped, and every read of all of them from the store: while it stays the same, a
    // fetch of the type in a context lists the same records with the same values.
    quint64 changeCount() const { return anyChange_; }
    void noteChanged(int fieldIndex) const
    {
        ++changes_[fieldIndex];
        ++anyChange_;
    }
    void noteRecordsChanged() const { ++anyChange_; }

private:
    int requireField(QStringView fieldName) const;
    [[noreturn]] void typeMismatch(int index) const;

    QString name_;
    QList<FieldSpec> fields_;
    Factory factory_;
    QHash<QString, int> indexByName_;
    QList<int> slots_;
    int relationshipCount_ = 0;
    mutable QList<int> inverses_;
    mutable QList<quint64> changes_;
    mutable quint64 anyChange_ = 0;
};

}  // namespace pellora
