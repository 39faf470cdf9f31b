/*
 * Gives typed, checked access to a parsed JSON document. A reader pairs a pointer to one value
 * with the coding path that led to it, and stepping into a member or element makes a child reader
 * whose path is one step longer. The decoders then check the JSON type of their reader's value and
 * either convert it or throw a DecodingError that carries this path. Readers do not own the
 * document, so it must outlive them and stay unmodified while they are in use.
 */
#include "platform/foundation/JsonReader.h"

#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Uuid.h"

#include <cmath>
#include <unordered_map>

namespace pellora {

namespace {

const char* describeType(const JsonValue& value)
{
    switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded: return "null";
    case JsonValue::value_t::boolean: return "bool";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float: return "number";
    case JsonValue::value_t::string: return "a string";
    case JsonValue::value_t::array: return "an array";
    case JsonValue::value_t::object:
    case JsonValue::value_t::binary: break;
    }
    return "a dictionary";
}

QString numberText(const JsonValue& value)
{
    return QString::fromUtf8(Json::write(value));
}

// Being noreturn lets the integer decoders end in this call without a return value.
[[noreturn]] void failDoesNotFit(const JsonReader& in, const char* typeName)
{
    in.failDataCorrupted(QStringLiteral("Parsed JSON number <%1> does not fit in %2.")
                             .arg(numberText(in.value()), QLatin1String(typeName)));
}

// Objects up to this size are searched in place; a hash index costs more than it saves there.
constexpr std::size_t indexedFrom = 16;

}  // namespace

// Keys are views of the document's own strings and values point at its members, so the index
// copies no text but is valid only while the object is unchanged.
struct JsonReader::MemberIndex {
    std::unordered_map<std::string_view, const JsonValue::object_t::value_type*> members;
};

JsonReader::JsonReader(const JsonValue& value, JsonCodingPath codingPath)
    : value_(&value), codingPath_(std::move(codingPath))
{}

bool JsonReader::isNull() const
{
    return value_->is_null();
}

// The path is copied, not shared, so sibling readers never affect each other's error locations.
JsonReader JsonReader::child(JsonCodingKey key, const JsonValue& value) const
{
    JsonCodingPath path = codingPath_;
    path.push_back(std::move(key));
    return JsonReader(value, std::move(path));
}

void JsonReader::fail(DecodingError::Case kind, const QString& description) const
{
    throw DecodingError(kind, codingPath_, description);
}

void JsonReader::failTypeMismatch(const char* expectedType) const
{
    fail(DecodingError::Case::typeMismatch,
         QStringLiteral("Expected to decode %1 but found %2 instead.")
             .arg(QLatin1String(expectedType), QLatin1String(describeType(*value_))));
}

// Reports null as valueNotFound; the decoders below would call it a typeMismatch. A null typeName
// selects the wording without a type.
void JsonReader::requireValue(const char* typeName) const
{
    if (!value_->is_null())
        return;
    fail(DecodingError::Case::valueNotFound,
         typeName ? QStringLiteral("Expected %1 value but found null instead.").arg(QLatin1String(typeName))
                  : QStringLiteral("Expected a value but found null instead."));
}

// The reference points into the document. typeName is used only in the error message.
const std::string& JsonReader::stringValue(const char* typeName) const
{
    if (!value_->is_string())
        failTypeMismatch(typeName);
    return value_->get_ref<const std::string&>();
}

const JsonValue::object_t& JsonReader::object() const
{
    if (!value_->is_object())
        failTypeMismatch("Dictionary<String, Any>");
    return value_->get_ref<const JsonValue::object_t&>();
}

// Returns the stored pair, or nullptr for a missing key; a value that is not an object throws
// instead. Up to 15 members are scanned in order, and from 16 on a hash index answers.
const JsonValue::object_t::value_type* JsonReader::find(std::string_view key) const
{
    const auto& members = object();
    if (members.size() < indexedFrom) {
        for (const auto& member : members)
            if (member.first == key)
                return &member;
        return nullptr;
    }
    // The index is built by the first lookup and reused by later ones. This writes to the reader
    // inside a const method without a lock, so concurrent lookups on one reader need outside
    // synchronisation.
    if (!index_) {
        auto index = std::make_shared<MemberIndex>();
        index->members.reserve(members.size());
        for (const auto& member : members)
            index->members.emplace(member.first, &member);
        // Assigned only once it is complete, so an exception while filling it leaves no partial
        // index behind.
        index_ = std::move(index);
    }
    const auto found = index_->members.find(key);
    return found == index_->members.end() ? nullptr : found->second;
}

// A member that is present but null still yields a reader; only absence throws.
JsonReader JsonReader::member(std::string_view key) const
{
    if (const auto* found = find(key))
        return child(JsonCodingKey::member(found->first), found->second);
    // The missing key is made part of the path, which fail() would not do: looking up "id" at
    // items[2] reports items[2].id.
    JsonCodingPath path = codingPath_;
    path.push_back(JsonCodingKey::member(std::string(key)));
    throw DecodingError(DecodingError::Case::keyNotFound, std::move(path),
                        QStringLiteral("No value associated with key \"%1\".")
                            .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
}

// Absent and null both give nullopt, but a value that is not an object still throws through find.
std::optional<JsonReader> JsonReader::presentMember(std::string_view key) const
{
    const auto* found = find(key);
    if (!found || found->second.is_null())
        return std::nullopt;
    return child(JsonCodingKey::member(found->first), found->second);
}

std::vector<std::pair<QString, JsonReader>> JsonReader::members() const
{
    std::vector<std::pair<QString, JsonReader>> result;
    for (const auto& [name, value] : object())
        result.emplace_back(QString::fromStdString(name), child(JsonCodingKey::member(name), value));
    return result;
}

std::vector<JsonReader> JsonReader::elements() const
{
    if (!value_->is_array())
        failTypeMismatch("Array<Any>");
    std::vector<JsonReader> result;
    const auto& array = value_->get_ref<const JsonValue::array_t&>();
    result.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        result.push_back(child(JsonCodingKey::element(qint64(i)), array[i]));
    return result;
}

// Finds the single known case name among the object's keys. Unknown keys are ignored: with "done"
// known, {"done":{},"x":1} is accepted. The index in the result is the name's position in
// knownCases, so callers depend on the order of that list.
JsonCase JsonReader::decodeCase(std::span<const std::string_view> knownCases) const
{
    const auto& members = object();
    std::optional<JsonCase> found;
    std::size_t count = 0;
    for (const auto& [name, value] : members) {
        std::size_t index = 0;
        for (const std::string_view known : knownCases) {
            if (known == name) {
                ++count;
                found.emplace(JsonCase{index, name, child(JsonCodingKey::member(name), value)});
                break;
            }
            ++index;
        }
    }
    // Refuses both no match and several. It must come before the dereference below, since found is
    // empty when count is 0.
    if (count != 1)
        fail(DecodingError::Case::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
    // Called for its check alone. A case without payload therefore has to be written as
    // {"done":{}}, and a failure here names the case in its path.
    found->object.object();  // the case's value must itself be an object
    return std::move(*found);
}

// Only true and false are accepted; 0, 1 and "true" are type mismatches.
bool JsonDecoding<bool>::decode(const JsonReader& in)
{
    if (!in.value().is_boolean())
        in.failTypeMismatch(typeName);
    return in.value().get<bool>();
}

// Accepts a number from whichever of the three stored forms it has, provided its value is whole
// and in range. Callers must pass minimum <= 0 <= maximum, because the unsigned branch compares
// with maximum only. With the range -128 to 127, 300 leaves the switch and fails as not fitting,
// whereas a string fails as a type mismatch.
std::int64_t decodeJsonSignedInteger(const JsonReader& in, std::int64_t minimum, std::int64_t maximum,
                                     const char* typeName)
{
    const JsonValue& value = in.value();
    switch (value.type()) {
    case JsonValue::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        if (number >= minimum && number <= maximum)
            return number;
        break;
    }
    case JsonValue::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::uint64_t(maximum))
            return std::int64_t(number);
        break;
    }
    case JsonValue::value_t::number_float: {
        // "1.0" and "1e3" are read through a double. Integer text outside the 64-bit ranges also
        // arrives here, rounded to a double of magnitude 2^63 or more, so -2^63 is refused too:
        // it may stand for "-9223372036854775809".
        const double number = value.get<double>();
        // The trunc test drops fractions and NaN, and the bounds drop infinities. Both come before
        // the cast, which is undefined for a double outside the target range. 1e3 gives 1000; 1.5
        // is refused.
        if (std::trunc(number) == number && number > -0x1p63 && number < 0x1p63) {
            const auto whole = std::int64_t(number);
            if (whole >= minimum && whole <= maximum)
                return whole;
        }
        break;
    }
    default: in.failTypeMismatch(typeName);
    }
    failDoesNotFit(in, typeName);
}

std::uint64_t decodeJsonUnsignedInteger(const JsonReader& in, std::uint64_t maximum, const char* typeName)
{
    const JsonValue& value = in.value();
    switch (value.type()) {
    case JsonValue::value_t::number_integer: {
        const auto number = value.get<std::int64_t>();
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1.
        if (number >= 0 && std::uint64_t(number) <= maximum)
            return std::uint64_t(number);
        break;
    }
    case JsonValue::value_t::number_unsigned: {
        const auto number = value.get<std::uint64_t>();
        if (number <= maximum)
            return number;
        break;
    }
    case JsonValue::value_t::number_float: {
        const double number = value.get<double>();
        // The upper bound is strict because 2^64 - 1 has no exact double and rounds up to 2^64,
        // which the cast could not represent. Negative zero passes and becomes 0.
        if (std::trunc(number) == number && number >= 0 && number < 0x1p64) {
            const auto whole = std::uint64_t(number);
            if (whole <= maximum)
                return whole;
        }
        break;
    }
    default: in.failTypeMismatch(typeName);
    }
    failDoesNotFit(in, typeName);
}

// Integers are accepted too, rounded to the nearest double when beyond 2^53: 9007199254740993
// becomes 9007199254740992.
double JsonDecoding<double>::decode(const JsonReader& in)
{
    const JsonValue& value = in.value();
    switch (value.type()) {
    case JsonValue::value_t::number_integer: return double(value.get<std::int64_t>());
    case JsonValue::value_t::number_unsigned: return double(value.get<std::uint64_t>());
    case JsonValue::value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            failDoesNotFit(in, typeName);
        return number;
    }
    default: in.failTypeMismatch(typeName);
    }
}

QString JsonDecoding<QString>::decode(const JsonReader& in)
{
    const std::string& text = in.stringValue(typeName);
    // Passing the size keeps text after an embedded U+0000, which a plain char pointer would cut
    // off.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Takes a plain number, so a mismatch is reported under the double decoder's type name. Dates
// stored as text go through iso8601Date instead.
Date JsonDecoding<Date>::decode(const JsonReader& in)
{
    return Date(JsonDecoding<double>::decode(in));
}

// A value that is not a string is a typeMismatch; a string that Uuid::parse rejects is
// dataCorrupted.
QUuid JsonDecoding<QUuid>::decode(const JsonReader& in)
{
    const std::string& text = in.stringValue("String");
    if (auto uuid = Uuid::parse(QString::fromUtf8(text.data(), qsizetype(text.size()))))
        return *uuid;
    in.failDataCorrupted(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
}

namespace JsonDecode {

// Separates the same two failures as the UUID decoder. A numeric date is refused here as a type
// mismatch.
Date iso8601Date(const JsonReader& in)
{
    const std::string& text = in.stringValue("String");
    if (auto date = Iso8601::parse(QString::fromUtf8(text.data(), qsizetype(text.size()))))
        return *date;
    in.failDataCorrupted(QStringLiteral("Expected date string to be ISO8601-formatted."));
}

}  // namespace JsonDecode

}  // namespace pellora
