#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/Json.h"

#include <QString>
#include <QUuid>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pellora {

class JsonReader;
struct JsonCase;

// How a type is read from JSON. Specialised below for the built-in value types; a record type
// gets it by declaring `static T fromJson(const JsonReader&)`.
template <class T>
struct JsonDecoding {
    static T decode(const JsonReader& in) { return T::fromJson(in); }
    static constexpr const char* typeName = "Dictionary<String, Any>";
};

// A read position in a parsed document: one value and the path that led to it. It refers to the
// document and must not outlive it. Reading follows the platform decoder:
//   - required(key): a missing key is keyNotFound, null is valueNotFound;
//   - optional(key): a missing key or null is absent; any other value must decode;
//   - a value of the wrong JSON type is typeMismatch; keys nobody asks for are ignored;
//   - a value that cannot stand for its type (unknown raw text, malformed UUID or date) is
//     dataCorrupted, and it fails the whole read, also inside an optional.
class JsonReader {
public:
    explicit JsonReader(const JsonValue& value, JsonCodingPath codingPath = {});
    JsonReader(JsonValue&&, JsonCodingPath = {}) = delete;  // would dangle

    const JsonValue& value() const { return *value_; }
    const JsonCodingPath& codingPath() const { return codingPath_; }
    bool isNull() const;

    // This value with T's decoding, or with a decoder `R(const JsonReader&)`; null is valueNotFound.
    template <class T>
    T decode() const
    {
        requireValue(JsonDecoding<T>::typeName);
        return JsonDecoding<T>::decode(*this);
    }
    template <class Decoder>
    requires std::invocable<Decoder, const JsonReader&>
    auto decode(Decoder&& decoder) const
    {
        requireValue(nullptr);
        return std::invoke(decoder, *this);
    }

    // Members of an object (typeMismatch unless this is an object).
    template <class T>
    T required(std::string_view key) const
    {
        return member(key).template decode<T>();
    }
    template <class T>
    std::optional<T> optional(std::string_view key) const
    {
        if (auto found = presentMember(key))
            return found->template decode<T>();
        return std::nullopt;
    }
    template <class Decoder>
    requires std::invocable<Decoder, const JsonReader&>
    auto required(std::string_view key, Decoder&& decoder) const
    {
        return member(key).decode(std::forward<Decoder>(decoder));
    }
    template <class Decoder>
    requires std::invocable<Decoder, const JsonReader&>
    auto optional(std::string_view key, Decoder&& decoder) const
        -> std::optional<std::invoke_result_t<Decoder, const JsonReader&>>
    {
        if (auto found = presentMember(key))
            return found->decode(std::forward<Decoder>(decoder));
        return std::nullopt;
    }
    // Lenient reads, for records whose members each fall back by themselves: the member decoded, or
    // absent when it is missing, null or does not decode (wrong type, unknown raw text, a malformed
    // value). Only a value that is not an object fails (typeMismatch).
    template <class T>
    std::optional<T> lenient(std::string_view key) const
    {
        return lenient(key, [](const JsonReader& in) { return in.template decode<T>(); });
    }
    template <class Decoder>
    requires std::invocable<Decoder, const JsonReader&>
    auto lenient(std::string_view key, Decoder&& decoder) const
        -> std::optional<std::invoke_result_t<Decoder, const JsonReader&>>
    {
        const auto found = presentMember(key);
        if (!found)
            return std::nullopt;
        try {
            return found->decode(std::forward<Decoder>(decoder));
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }
    // The member itself (may be null); keyNotFound when missing.
    JsonReader member(std::string_view key) const;
    // The member when present and not null.
    std::optional<JsonReader> presentMember(std::string_view key) const;
    // Every member in document order, for objects used as dictionaries.
    std::vector<std::pair<QString, JsonReader>> members() const;

    // Elements of an array (typeMismatch unless this is an array).
    std::vector<JsonReader> elements() const;
    template <class Decoder>
    auto decodeArray(Decoder&& decoder) const
    {
        std::vector<std::invoke_result_t<Decoder, const JsonReader&>> result;
        for (const JsonReader& element : elements())
            result.push_back(element.decode(decoder));
        return result;
    }

    // An enumeration with payloads, written {"<case>":{"_0":<payload>}}. Exactly one of the
    // known case keys must be present (other keys are ignored), else typeMismatch "Invalid number
    // of keys found, expected one."; the case's value must be an object.
    JsonCase decodeCase(std::span<const std::string_view> knownCases) const;
    JsonCase decodeCase(std::initializer_list<std::string_view> knownCases) const;

    // Failures at this position, for decoders of special forms and record checks.
    [[noreturn]] void fail(DecodingError::Case kind, const QString& description) const;
    [[noreturn]] void failTypeMismatch(const char* expectedType) const;
    [[noreturn]] void failDataCorrupted(const QString& description) const
    {
        fail(DecodingError::Case::dataCorrupted, description);
    }

    // Used by the built-in decodings. valueNotFound when null; typeName may be null.
    void requireValue(const char* typeName) const;
    const std::string& stringValue(const char* typeName) const;

private:
    struct MemberIndex;

    JsonReader child(JsonCodingKey key, const JsonValue& value) const;
    const JsonValue::object_t& object() const;
    const JsonValue::object_t::value_type* find(std::string_view key) const;

    const JsonValue* value_;
    JsonCodingPath codingPath_;
    // Built on the first lookup in a large object, so that reading many of its members stays linear.
    mutable std::shared_ptr<const MemberIndex> index_;
};

// The case found by JsonReader::decodeCase.
struct JsonCase {
    std::size_t index;  // position of the case in the list given
    std::string name;
    JsonReader object;  // {"_0": ...}

    // The payload "_0": keyNotFound when missing.
    template <class T>
    T payload() const
    {
        return object.template required<T>("_0");
    }
    template <class Decoder>
    auto payload(Decoder&& decoder) const
    {
        return object.required("_0", std::forward<Decoder>(decoder));
    }
};

inline JsonCase JsonReader::decodeCase(std::initializer_list<std::string_view> knownCases) const
{
    return decodeCase(std::span<const std::string_view>(knownCases.begin(), knownCases.size()));
}

template <>
struct JsonDecoding<bool> {
    static bool decode(const JsonReader& in);
    static constexpr const char* typeName = "Bool";
};

// Integers must be exact: a number with a fraction or outside the type's range is dataCorrupted.
std::int64_t decodeJsonSignedInteger(const JsonReader& in, std::int64_t minimum, std::int64_t maximum,
                                     const char* typeName);
std::uint64_t decodeJsonUnsignedInteger(const JsonReader& in, std::uint64_t maximum, const char* typeName);

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct JsonDecoding<T> {
    static constexpr const char* typeName = std::is_signed_v<T> ? (sizeof(T) == 8       ? "Int64"
                                                                       : sizeof(T) == 4 ? "Int32"
                                                                       : sizeof(T) == 2 ? "Int16"
                                                                                        : "Int8")
                                                                : (sizeof(T) == 8       ? "UInt64"
                                                                       : sizeof(T) == 4 ? "UInt32"
                                                                       : sizeof(T) == 2 ? "UInt16"
                                                                                        : "UInt8");
    static T decode(const JsonReader& in)
    {
        if constexpr (std::is_signed_v<T>)
            return T(
                decodeJsonSignedInteger(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), typeName));
        else
            return T(decodeJsonUnsignedInteger(in, std::numeric_limits<T>::max(), typeName));
    }
};

template <>
struct JsonDecoding<double> {
    static double decode(const JsonReader& in);
    static constexpr const char* typeName = "Double";
};

template <>
struct JsonDecoding<QString> {
    static QString decode(const JsonReader& in);
    static constexpr const char* typeName = "String";
};

// Seconds since 2001 as any JSON number: 731290020, 731290020.5, 7.3129002e8.
template <>
struct JsonDecoding<Date> {
    static Date decode(const JsonReader& in);
    static constexpr const char* typeName = "Double";
};

// Strict UUID text (36 characters, 8-4-4-4-12 hexadecimal, either case).
template <>
struct JsonDecoding<QUuid> {
    static QUuid decode(const JsonReader& in);
    static constexpr const char* typeName = "UUID";
};

// The value as it is, for parts kept opaque.
template <>
struct JsonDecoding<JsonValue> {
    static JsonValue decode(const JsonReader& in) { return in.value(); }
    static constexpr const char* typeName = "value";
};

template <class T>
struct JsonDecoding<std::vector<T>> {
    static std::vector<T> decode(const JsonReader& in)
    {
        return in.decodeArray([](const JsonReader& element) { return element.template decode<T>(); });
    }
    static constexpr const char* typeName = "Array";
};

// Decoders for the forms that are not a type's default, for required(key, decoder),
// optional(key, decoder) and decodeArray(decoder).
namespace JsonDecode {

// ISO 8601 internet date-time in UTC with whole seconds: "2024-03-05T00:07:00Z". Fractional
// seconds, offsets and other forms are dataCorrupted.
Date iso8601Date(const JsonReader& in);

// Raw text of an enumeration through a `std::optional<E>(const QString&)` reader, usually
// `&fromRaw<E>` (RawValue.h); text that the reader does not know is dataCorrupted.
template <class FromRaw>
auto raw(FromRaw fromRaw)
{
    return [fromRaw = std::move(fromRaw)](const JsonReader& in) {
        const QString text = in.template decode<QString>();
        if (auto value = std::invoke(fromRaw, text))
            return *value;
        in.failDataCorrupted(
            QStringLiteral("Cannot initialize the enumeration from invalid String value \"%1\".").arg(text.left(64)));
    };
}

// An array whose elements use the given decoder.
template <class Decoder>
auto arrayOf(Decoder decoder)
{
    return [decoder = std::move(decoder)](const JsonReader& in) { return in.decodeArray(decoder); };
}

}  // namespace JsonDecode

namespace Json {

// Parses and decodes a whole document as T.
template <class T>
T decode(const QByteArray& text, bool allowFragments = false)
{
    const JsonValue document = parse(text, allowFragments);
    return JsonReader(document).decode<T>();
}

}  // namespace Json

}  // namespace pellora
