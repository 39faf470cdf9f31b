#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/Json.h"

#include <QString>
#include <QUuid>
#include <concepts>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pellora {

// How a value is written as JSON. Specialised below for the built-in value types; a record type
// gets it by declaring `JsonValue toJson() const`.
template <class T>
struct JsonEncoding {
    static JsonValue encode(const T& value) { return value.toJson(); }
};

template <>
struct JsonEncoding<bool> {
    static JsonValue encode(bool value) { return value; }
};

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct JsonEncoding<T> {
    static JsonValue encode(T value)
    {
        if constexpr (std::is_signed_v<T>)
            return JsonValue(JsonValue::number_integer_t(value));
        else
            return JsonValue(JsonValue::number_unsigned_t(value));
    }
};

template <>
struct JsonEncoding<double> {
    static JsonValue encode(double value) { return value; }
};

template <>
struct JsonEncoding<QString> {
    static JsonValue encode(const QString& value);
};

// An enumeration with raw text: its `toRaw` (RawValue.h, from the table beside the enumeration).
template <class E>
requires std::is_enum_v<E> && requires(E value)
{
    {
        toRaw(value)
        } -> std::convertible_to<QString>;
}
struct JsonEncoding<E> {
    // Defined here: clang refuses an out-of-class definition of a constrained specialisation.
    static JsonValue encode(E value) { return JsonEncoding<QString>::encode(toRaw(value)); }
};

// Seconds since 2001 as a double (written in its shortest round-trip form).
template <>
struct JsonEncoding<Date> {
    static JsonValue encode(Date value) { return value.secondsSinceReferenceDate; }
};

// Upper-case hyphenated text.
template <>
struct JsonEncoding<QUuid> {
    static JsonValue encode(const QUuid& value);
};

template <>
struct JsonEncoding<JsonValue> {
    static JsonValue encode(const JsonValue& value) { return value; }
};

template <class T>
struct JsonEncoding<std::vector<T>> {
    static JsonValue encode(const std::vector<T>& values)
    {
        JsonValue array = JsonValue::array();
        for (const T& value : values) {
            try {
                array.push_back(JsonEncoding<T>::encode(value));
            } catch (const EncodingError& error) {
                throw error.inside(JsonCodingKey::element(qint64(array.size())));
            }
        }
        return array;
    }
};

// Encoders for the forms that are not a type's default, and for enumeration cases.
namespace JsonEncode {

template <class T>
JsonValue value(const T& value)
{
    return JsonEncoding<T>::encode(value);
}

// ISO 8601 internet date-time in UTC with whole seconds; EncodingError.invalidValue for a date
// that has no such text (not finite, year outside 0001-9999).
JsonValue iso8601Date(Date date);

// {"<name>":{"_0":<payload>}}
JsonValue payloadCase(std::string_view name, JsonValue payload);

// An array whose elements use the given encoder.
template <class Encoder>
auto arrayOf(Encoder encoder)
{
    return [encoder = std::move(encoder)](const auto& values) {
        JsonValue array = JsonValue::array();
        for (const auto& element : values)
            array.push_back(JsonEncode::value(std::invoke(encoder, element)));
        return array;
    };
}

}  // namespace JsonEncode

// Builds one JSON object member by member, in the order set (the writer may sort them). An
// absent optional is left out, never written as null.
class JsonObjectBuilder {
public:
    JsonObjectBuilder() : object_(JsonValue::object()) {}

    template <class T>
    JsonObjectBuilder& set(std::string_view key, const T& value)
    {
        return put(key, [&] { return JsonEncoding<T>::encode(value); });
    }
    template <class T>
    JsonObjectBuilder& set(std::string_view key, const std::optional<T>& value)
    {
        if (value)
            put(key, [&] { return JsonEncoding<T>::encode(*value); });
        return *this;
    }
    // With an encoder `E(const T&)` whose result is encodable: JsonEncode::iso8601Date, ...
    template <class T, class Encoder>
    requires std::invocable<Encoder, const T&> JsonObjectBuilder& set(std::string_view key, const T& value,
                                                                      Encoder&& encoder)
    {
        return put(key, [&] { return JsonEncode::value(std::invoke(encoder, value)); });
    }
    template <class T, class Encoder>
    requires std::invocable<Encoder, const T&> JsonObjectBuilder& set(std::string_view key,
                                                                      const std::optional<T>& value, Encoder&& encoder)
    {
        if (value)
            put(key, [&] { return JsonEncode::value(std::invoke(encoder, *value)); });
        return *this;
    }

    // The object; the builder is left empty.
    JsonValue build() { return std::exchange(object_, JsonValue::object()); }

private:
    // An encoding failure of the member gets the key in front of its path.
    template <class Encode>
    JsonObjectBuilder& put(std::string_view key, Encode&& encode)
    {
        try {
            store(key, encode());
        } catch (const EncodingError& error) {
            throw error.inside(JsonCodingKey::member(std::string(key)));
        }
        return *this;
    }
    void store(std::string_view key, JsonValue value);

    JsonValue object_;
};

namespace Json {

// Encodes a value and writes it.
template <class T>
QByteArray encode(const T& value, const JsonWriteOptions& options = {})
{
    return write(JsonEncoding<T>::encode(value), options);
}

}  // namespace Json

}  // namespace pellora
