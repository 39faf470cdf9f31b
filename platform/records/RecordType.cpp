/*
 * Checks a record type's declaration and answers lookups by field name. The constructor builds the
 * name index and the relationship slots, and the lookups that require a field abort through qFatal
 * when its name or kind does not fit. Inverses are resolved on first request instead, because
 * asking for the target type during construction could re-enter the static initialisation of two
 * types that refer to each other.
 */
#include "platform/records/RecordType.h"

#include "platform/records/Record.h"

#include <QRegularExpression>

namespace pellora {

namespace {

// Names become SQL identifiers (always quoted); restricting them keeps that safe and leaves
// names starting with "_" to the layer's hidden columns and tables.
void requireIdentifier(const QString& name, const char* what)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    if (!pattern.match(name).hasMatch())
        qFatal("pellora::RecordType: invalid %s name \"%s\"", what, qPrintable(name));
}

}  // namespace

RecordType::RecordType(QString name, QList<FieldSpec> fields, Factory factory)
    : name_(std::move(name)), fields_(std::move(fields)), factory_(factory)
{
    requireIdentifier(name_, "record type");
    // Value fields keep slot -1, and relationships are numbered from 0 in schema order: the fields
    // id, commentText and book get -1, -1 and 0.
    slots_.fill(-1, fields_.size());
    changes_.fill(0, fields_.size());
    for (int i = 0; i < fields_.size(); ++i) {
        const FieldSpec& fieldSpec = fields_[i];
        requireIdentifier(fieldSpec.name, "field");
        // Checked before the insert, which would otherwise replace the index of the earlier field.
        if (indexByName_.contains(fieldSpec.name))
            qFatal("pellora::RecordType: %s declares \"%s\" twice", qPrintable(name_), qPrintable(fieldSpec.name));
        indexByName_.insert(fieldSpec.name, i);
        if (fieldSpec.isRelationship()) {
            if (!fieldSpec.target || fieldSpec.inverse.isEmpty())
                qFatal("pellora::RecordType: relationship %s.%s needs a target and an inverse", qPrintable(name_),
                       qPrintable(fieldSpec.name));
            slots_[i] = relationshipCount_++;
        }
    }
}

int RecordType::indexOf(QStringView fieldName) const
{
    return indexByName_.value(fieldName.toString(), -1);
}

QStringList RecordType::schemaDescription() const
{
    QStringList lines;
    for (const FieldSpec& fieldSpec : fields_)
        lines.append(fieldSpec.description());
    return lines;
}

int RecordType::requireField(QStringView fieldName) const
{
    const int index = indexOf(fieldName);
    if (index < 0)
        qFatal("pellora::RecordType: %s has no field \"%s\"", qPrintable(name_), qPrintable(fieldName.toString()));
    return index;
}

void RecordType::typeMismatch(int index) const
{
    qFatal("pellora::RecordType: %s.%s is declared as %s", qPrintable(name_), qPrintable(fields_[index].name),
           qPrintable(fields_[index].description()));
}

int RecordType::relationshipFieldIndex(QStringView fieldName, FieldType kind) const
{
    const int index = requireField(fieldName);
    if (fields_[index].type != kind)
        typeMismatch(index);
    return index;
}

int RecordType::requireValueField(QStringView fieldName) const
{
    const int index = requireField(fieldName);
    if (fields_[index].isRelationship())
        typeMismatch(index);
    return index;
}

int RecordType::inverseOf(int fieldIndex) const
{
    if (inverses_.isEmpty())
        inverses_.fill(-2, fields_.size());
    // -2 marks an inverse that has not been resolved yet; it differs from the -1 that indexOf
    // returns for an unknown name.
    int& inverse = inverses_[fieldIndex];
    if (inverse == -2) {
        const FieldSpec& fieldSpec = fields_[fieldIndex];
        const RecordType& target = fieldSpec.target();
        inverse = target.indexOf(fieldSpec.inverse);
        // Both sides must name each other: Note.book with inverse "notes" needs Book.notes to
        // target Note with inverse "book". Types are compared by address, so a copy of a type does
        // not match. A pair of to-one fields is rejected, and the index is tested first because
        // field() needs a valid one.
        const bool valid = inverse >= 0 && target.field(inverse).isRelationship() && target.field(inverse).target
            && &target.field(inverse).target() == this && target.field(inverse).inverse == fieldSpec.name
            && !(fieldSpec.type == FieldType::toOne && target.field(inverse).type == FieldType::toOne);
        if (!valid)
            qFatal("pellora::RecordType: %s.%s has no matching inverse %s.%s", qPrintable(name_),
                   qPrintable(fieldSpec.name), qPrintable(target.name()), qPrintable(fieldSpec.inverse));
    }
    return inverse;
}

std::shared_ptr<Record> RecordType::materialise() const
{
    // The record is handed this type by address, so the type has to outlive it.
    if (factory_)
        return factory_(*this);
    return std::make_shared<Record>(Record::Materialised{this});
}

}  // namespace pellora
