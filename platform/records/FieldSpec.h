#pragma once

#include "platform/foundation/RawValue.h"
#include "platform/records/FieldValue.h"

#include <QString>

namespace pellora {

class RecordType;

enum class FieldType { uuid, text, boolean, int64, real, date, textList, jsonText, toOne, toMany };

// The type's name in schema descriptions.
constexpr std::array<RawName<FieldType>, 10> rawNames(FieldType)
{
    return {{{FieldType::uuid, "UUID"},
             {FieldType::text, "text"},
             {FieldType::boolean, "Bool"},
             {FieldType::int64, "Int64"},
             {FieldType::real, "Double"},
             {FieldType::date, "Date"},
             {FieldType::textList, "[text]"},
             {FieldType::jsonText, "JSON text"},
             {FieldType::toOne, "to-one"},
             {FieldType::toMany, "to-many"}}};
}

enum class DeleteRule { nullify, cascade };
constexpr std::array<RawName<DeleteRule>, 2> rawNames(DeleteRule)
{
    return {{{DeleteRule::nullify, "nullify"}, {DeleteRule::cascade, "cascade"}}};
}

// How a new record fills a field before its constructor writes anything.
struct FieldDefault {
    enum class Kind { absent, constant, randomUuid, now, distantPast };
    Kind kind = Kind::absent;
    FieldValue constant;

    static FieldDefault absent() { return {}; }
    static FieldDefault value(FieldValue v) { return {Kind::constant, std::move(v)}; }
    static FieldDefault randomUuid() { return {Kind::randomUuid, {}}; }
    static FieldDefault now() { return {Kind::now, {}}; }
    static FieldDefault distantPast() { return {Kind::distantPast, {}}; }

    FieldValue make() const;
};

// One persisted property of a record type, in schema order. Relationships name their target type
// (through its accessor, so declaration order does not matter) and the inverse field there.
struct FieldSpec {
    QString name;
    FieldType type = FieldType::text;
    bool optional = false;
    FieldDefault defaultValue;
    const RecordType& (*target)() = nullptr;
    QString inverse;
    DeleteRule deleteRule = DeleteRule::nullify;

    bool isRelationship() const { return type == FieldType::toOne || type == FieldType::toMany; }
    // "title: text = \"\"", "tags: [Tag] inverse bookmarks, nullify", ... for schema descriptions.
    QString description() const;
};

namespace field {

FieldSpec uuid(QString name, FieldDefault d = FieldDefault::randomUuid());
FieldSpec text(QString name, QString constant = {});
FieldSpec jsonText(QString name, QString constant = {});
FieldSpec boolean(QString name, bool constant = false);
FieldSpec int64(QString name, qint64 constant = 0);
FieldSpec real(QString name, double constant = 0);
FieldSpec date(QString name, FieldDefault d = FieldDefault::now());
FieldSpec textList(QString name);
// An optional field of any value type; absent unless another default is given.
FieldSpec optional(FieldType type, QString name, FieldDefault d = FieldDefault::absent());
FieldSpec toMany(QString name, const RecordType& (*target)(), QString inverse, DeleteRule rule = DeleteRule::nullify);
FieldSpec toOne(QString name, const RecordType& (*target)(), QString inverse, DeleteRule rule = DeleteRule::nullify);

}  // namespace field

}  // namespace pellora
