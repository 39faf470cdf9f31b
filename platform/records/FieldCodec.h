/*
 * Converts between C++ field types and the FieldValue variant, and tells whether a type fits a
 * field's specification. A type without a specialization does not compile, as the primary template
 * is only declared.
 */
#pragma once

#include "platform/records/FieldSpec.h"
#include "platform/records/FieldValue.h"

#include <optional>

namespace pellora {

// Maps a C++ field type to its stored form. `std::optional<T>` is the optional form of T.
template <class T>
struct FieldCodec;

// Codec for a required field of type T, which may serve several stored types: QString matches both
// text and jsonText.
template <class T, FieldType... Types>
struct PlainFieldCodec {
    static bool matchesType(FieldType type) { return ((type == Types) || ...); }
    static bool matches(const FieldSpec& fieldSpec) { return !fieldSpec.optional && matchesType(fieldSpec.type); }
    static T decode(const FieldValue& value)
    {
        // A value of another alternative, absent included, decodes to T{}: a qint64 reads as 0.
        const T* v = std::get_if<T>(&value);
        return v ? *v : T{};
    }
    static FieldValue encode(const T& value) { return value; }
};

template <>
struct FieldCodec<QUuid> : PlainFieldCodec<QUuid, FieldType::uuid> {};
template <>
struct FieldCodec<QString> : PlainFieldCodec<QString, FieldType::text, FieldType::jsonText> {};
template <>
struct FieldCodec<bool> : PlainFieldCodec<bool, FieldType::boolean> {};
template <>
struct FieldCodec<qint64> : PlainFieldCodec<qint64, FieldType::int64> {};
template <>
struct FieldCodec<double> : PlainFieldCodec<double, FieldType::real> {};
template <>
struct FieldCodec<Date> : PlainFieldCodec<Date, FieldType::date> {};
template <>
struct FieldCodec<QStringList> : PlainFieldCodec<QStringList, FieldType::textList> {};

// Reuses only matchesType() of the plain codec, whose matches() rejects optional fields. So a
// specification fits either T or std::optional<T>, never both.
template <class T>
struct FieldCodec<std::optional<T>> {
    static bool matches(const FieldSpec& fieldSpec)
    {
        return fieldSpec.optional && FieldCodec<T>::matchesType(fieldSpec.type);
    }
    static std::optional<T> decode(const FieldValue& value)
    {
        // Absent and a value of another type both decode to an empty optional.
        if (const T* v = std::get_if<T>(&value))
            return *v;
        return std::nullopt;
    }
    static FieldValue encode(const std::optional<T>& value)
    {
        if (value)
            return FieldValue(*value);
        return std::monostate{};
    }
};

}  // namespace pellora
