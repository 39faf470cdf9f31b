/*
 * Builds field specifications, produces their default values and describes them as text. The
 * functions in the field namespace go through two helpers, valueField() for plain values and
 * relationship() for links to other record types, so the rules common to each group sit in one
 * place. description() writes the specification out, and names a default that varies by its rule
 * instead of producing a value.
 */
#include "platform/records/FieldSpec.h"

#include "platform/foundation/Uuid.h"
#include "platform/records/RecordType.h"

namespace pellora {

// Random UUIDs and the current time are produced anew on each call, so two calls give different
// values, while a constant is copied.
FieldValue FieldDefault::make() const
{
    switch (kind) {
    case Kind::absent: return std::monostate{};
    case Kind::constant: return constant;
    case Kind::randomUuid: return Uuid::random();
    case Kind::now: return Date::now();
    case Kind::distantPast: return Date::distantPast();
    }
    // Reached only by a value outside the enumeration. With no default label above, the compiler
    // can warn when a new kind is not handled.
    return std::monostate{};
}

namespace {

// One overload for each alternative of FieldValue, so a new alternative without its own text fails
// to compile or must convert to an existing one.
QString valueText(const FieldValue& value)
{
    struct Visitor {
        QString operator()(std::monostate) const { return QStringLiteral("absent"); }
        QString operator()(bool v) const { return v ? QStringLiteral("true") : QStringLiteral("false"); }
        QString operator()(qint64 v) const { return QString::number(v); }
        // 17 significant digits identify a double exactly, so two different defaults never read
        // the same; 0.1 appears as 0.10000000000000001.
        QString operator()(double v) const { return QString::number(v, 'g', 17); }
        // The quotes tell the text "absent" from a missing value.
        QString operator()(const QString& v) const { return QLatin1Char('"') + v + QLatin1Char('"'); }
        QString operator()(const QUuid& v) const { return Uuid::text(v); }
        QString operator()(Date v) const { return QString::number(v.secondsSinceReferenceDate, 'g', 17); }
        QString operator()(const QStringList& v) const
        {
            return QStringLiteral("[%1]").arg(v.join(QStringLiteral(", ")));
        }
    };
    return std::visit(Visitor{}, value);
}

// Does not call make(), which would give a different text each time for a random UUID or the
// current time.
QString defaultText(const FieldDefault& d)
{
    switch (d.kind) {
    case FieldDefault::Kind::absent: return QStringLiteral("absent");
    case FieldDefault::Kind::constant: return valueText(d.constant);
    case FieldDefault::Kind::randomUuid: return QStringLiteral("new UUID");
    case FieldDefault::Kind::now: return QStringLiteral("now");
    case FieldDefault::Kind::distantPast: return QStringLiteral("distant past");
    }
    return {};
}

FieldSpec valueField(QString name, FieldType type, FieldDefault d)
{
    FieldSpec fieldSpec;
    fieldSpec.name = std::move(name);
    fieldSpec.type = type;
    fieldSpec.defaultValue = std::move(d);
    return fieldSpec;
}

// Every relationship is optional and absent by default, whichever factory made it. The target is
// stored as a function and not called here, so two record types can refer to each other while
// their specifications are still being built.
FieldSpec relationship(QString name, FieldType type, const RecordType& (*target)(), QString inverse, DeleteRule rule)
{
    FieldSpec fieldSpec = valueField(std::move(name), type, FieldDefault::absent());
    fieldSpec.optional = true;
    fieldSpec.target = target;
    fieldSpec.inverse = std::move(inverse);
    fieldSpec.deleteRule = rule;
    return fieldSpec;
}

}  // namespace

QString FieldSpec::description() const
{
    if (isRelationship()) {
        // One arg() call replaces all markers in a single pass, so a name that itself contains
        // "%2" is left as it is.
        return QStringLiteral("%1: %2 %3 inverse %4, %5")
            .arg(name, toRaw(type), target().name(), inverse, toRaw(deleteRule));
    }
    // An optional field without a default ends in "? = absent".
    return QStringLiteral("%1: %2%3 = %4")
        .arg(name, toRaw(type), optional ? QStringLiteral("?") : QString(), defaultText(defaultValue));
}

namespace field {

FieldSpec uuid(QString name, FieldDefault d)
{
    return valueField(std::move(name), FieldType::uuid, std::move(d));
}
FieldSpec text(QString name, QString constant)
{
    return valueField(std::move(name), FieldType::text, FieldDefault::value(std::move(constant)));
}
FieldSpec jsonText(QString name, QString constant)
{
    return valueField(std::move(name), FieldType::jsonText, FieldDefault::value(std::move(constant)));
}
FieldSpec boolean(QString name, bool constant)
{
    return valueField(std::move(name), FieldType::boolean, FieldDefault::value(constant));
}
FieldSpec int64(QString name, qint64 constant)
{
    return valueField(std::move(name), FieldType::int64, FieldDefault::value(constant));
}
FieldSpec real(QString name, double constant)
{
    return valueField(std::move(name), FieldType::real, FieldDefault::value(constant));
}
FieldSpec date(QString name, FieldDefault d)
{
    return valueField(std::move(name), FieldType::date, std::move(d));
}
// Defaults to an empty list, which is a value, and not to absent.
FieldSpec textList(QString name)
{
    return valueField(std::move(name), FieldType::textList, FieldDefault::value(QStringList{}));
}

// The one factory here for optional plain values. The default is independent of the flag, so an
// optional field can still start with a value.
FieldSpec optional(FieldType type, QString name, FieldDefault d)
{
    FieldSpec fieldSpec = valueField(std::move(name), type, std::move(d));
    fieldSpec.optional = true;
    return fieldSpec;
}

FieldSpec toMany(QString name, const RecordType& (*target)(), QString inverse, DeleteRule rule)
{
    return relationship(std::move(name), FieldType::toMany, target, std::move(inverse), rule);
}

FieldSpec toOne(QString name, const RecordType& (*target)(), QString inverse, DeleteRule rule)
{
    return relationship(std::move(name), FieldType::toOne, target, std::move(inverse), rule);
}

}  // namespace field

}  // namespace pellora
