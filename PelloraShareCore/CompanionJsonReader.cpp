/*
 * Reads typed members out of one JSON object and throws CompanionDecodingError with a coding path
 * when a value does not fit. The typed readers go through required(), which settles missing and
 * null before the type is checked. The optional readers ask has() first and then delegate, so an
 * optional member that is present with the wrong type still throws. The reader keeps a reference
 * to the JSON value, not a copy, so that value must outlive it.
 */
#include "PelloraShareCore/CompanionJsonReader.h"

#include "PelloraShareCore/CompanionDecodingError.h"
#include "platform/foundation/Uuid.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pellora {

namespace {

using Kind = CompanionDecodingError::Kind;

QString jsonTypeName(const nlohmann::json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return QStringLiteral("null");
    case nlohmann::json::value_t::boolean: return QStringLiteral("bool");
    case nlohmann::json::value_t::string: return QStringLiteral("a string");
    case nlohmann::json::value_t::array: return QStringLiteral("an array");
    case nlohmann::json::value_t::object: return QStringLiteral("a dictionary");
    // Signed, unsigned and floating-point numbers are separate kinds in the library and share this
    // name.
    default: return QStringLiteral("a number");
    }
}

// Being noreturn, it lets callers use the value right after their type check without a branch for
// the failure.
[[noreturn]] void mismatch(const QStringList& path, const char* expected, const nlohmann::json& found)
{
    throw CompanionDecodingError(Kind::typeMismatch, path,
                                 QStringLiteral("Expected to decode %1 but found %2 instead.")
                                     .arg(QLatin1String(expected), jsonTypeName(found)));
}

}  // namespace

CompanionJsonReader::CompanionJsonReader(const nlohmann::json& value, QStringList codingPath)
    : object_(value), path_(std::move(codingPath))
{
    if (!object_.is_object())
        mismatch(path_, "Dictionary<String, Any>", object_);
}

bool CompanionJsonReader::has(const char* key) const
{
    const auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
}

// The two failures carry different paths. For "id" inside "client", a missing key reports [client]
// and names the key in the description, while a null reports [client, id].
const nlohmann::json& CompanionJsonReader::required(const char* key) const
{
    const auto it = object_.find(key);
    if (it == object_.end())
        throw CompanionDecodingError(Kind::keyNotFound, path_,
                                     QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
    if (it->is_null())
        throw CompanionDecodingError(Kind::valueNotFound, pathTo(key),
                                     QStringLiteral("Expected a value but found null instead."));
    return *it;
}

QStringList CompanionJsonReader::pathTo(const char* key) const
{
    QStringList path = path_;
    path.append(QLatin1String(key));
    return path;
}

// The third element of "categories" gets the path categories, Index 2, since indexes start at
// zero.
QStringList CompanionJsonReader::elementPath(const char* key, qsizetype index) const
{
    QStringList path = pathTo(key);
    path.append(QStringLiteral("Index %1").arg(index));
    return path;
}

QString CompanionJsonReader::string(const char* key) const
{
    const nlohmann::json& value = required(key);
    if (!value.is_string())
        mismatch(pathTo(key), "String", value);
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<QString> CompanionJsonReader::optionalString(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return string(key);
}

QUuid CompanionJsonReader::uuid(const char* key) const
{
    // Going through string() first makes a number or array under the key a typeMismatch, so
    // dataCorrupted is left for text that is not a UUID.
    const QString text = string(key);
    if (const auto value = Uuid::parse(text))
        return *value;
    throw CompanionDecodingError(Kind::dataCorrupted, pathTo(key),
                                 QStringLiteral("Attempted to decode UUID from invalid UUID string."));
}

std::optional<QUuid> CompanionJsonReader::optionalUuid(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return uuid(key);
}

// Takes any JSON number whose value is exactly a qint64. Other JSON types are a typeMismatch;
// numbers with a fraction or out of range are dataCorrupted.
qint64 CompanionJsonReader::int64(const char* key) const
{
    const nlohmann::json& value = required(key);
    // is_number_integer() is also true for unsigned values, so those are excluded here and get
    // their range check below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const quint64 unsignedValue = value.get<quint64>();
        // 9223372036854775807 is the largest value accepted; one more drops through to the
        // dataCorrupted error at the end.
        if (unsignedValue <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(unsignedValue);
    } else if (value.is_number_float()) {
        // An integral number written with a fraction or exponent ("3.0", "1e2") still reads exactly.
        const double number = value.get<double>();
        // The lower bound, -2^63, is exact as a double and allowed. The upper bound is exclusive
        // because the qint64 maximum is not a double and would round up to 2^63, where the cast
        // overflows. 2.5 fails the trunc test.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return qint64(number);
    } else {
        mismatch(pathTo(key), "Int64", value);
    }
    throw CompanionDecodingError(Kind::dataCorrupted, pathTo(key),
                                 QStringLiteral("Parsed JSON number does not fit in Int64."));
}

std::optional<qint64> CompanionJsonReader::optionalInt64(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return int64(key);
}

bool CompanionJsonReader::boolean(const char* key) const
{
    const nlohmann::json& value = required(key);
    if (!value.is_boolean())
        mismatch(pathTo(key), "Bool", value);
    return value.get<bool>();
}

// Accepts integers as well as floating-point numbers, so 5 and 5.0 give the same date.
Date CompanionJsonReader::date(const char* key) const
{
    const nlohmann::json& value = required(key);
    if (!value.is_number())
        mismatch(pathTo(key), "Double", value);
    return Date(value.get<double>());
}

std::optional<Date> CompanionJsonReader::optionalDate(const char* key) const
{
    if (!has(key))
        return std::nullopt;
    return date(key);
}

qsizetype CompanionJsonReader::arraySize(const char* key) const
{
    const nlohmann::json& value = required(key);
    if (!value.is_array())
        mismatch(pathTo(key), "Array<Any>", value);
    return qsizetype(value.size());
}

// Callers must have taken the index from below arraySize(key), which also proves the member is an
// array; the subscript checks neither.
const nlohmann::json& CompanionJsonReader::element(const char* key, qsizetype index) const
{
    return required(key)[size_t(index)];
}

QStringList CompanionJsonReader::stringArray(const char* key) const
{
    const qsizetype count = arraySize(key);
    QStringList values;
    values.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const nlohmann::json& value = element(key, i);
        // Null is tested before the type so that a null element is a valueNotFound, as a null
        // member is, and not a typeMismatch.
        if (value.is_null())
            throw CompanionDecodingError(Kind::valueNotFound, elementPath(key, i),
                                         QStringLiteral("Expected String but found null instead."));
        if (!value.is_string())
            mismatch(elementPath(key, i), "String", value);
        values.append(QString::fromStdString(value.get_ref<const std::string&>()));
    }
    return values;
}

// Never returns, which is why rawValue can end with this call and no return statement. Living
// here, it also spares the header the error type.
void CompanionJsonReader::throwUnknownRawValue(const char* key, const QString& raw, const char* typeName) const
{
    throw CompanionDecodingError(Kind::dataCorrupted, pathTo(key),
                                 QStringLiteral("Cannot initialize %1 from invalid String value %2")
                                     .arg(QLatin1String(typeName), raw));
}

}  // namespace pellora
