/*
 * Writes JSON values as compact bytes and parses bytes back into values. write() hands one buffer
 * to writeValue, which recurses through arrays and objects and leaves strings and doubles to their
 * own helpers, so their spelling is decided here and not by the JSON library. The two directions
 * fail differently: parse() throws CompanionDecodingError, write() throws std::invalid_argument.
 */
#include "PelloraShareCore/CompanionJson.h"

#include "PelloraShareCore/CompanionDecodingError.h"
#include "platform/foundation/Uuid.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace pellora::CompanionJson {

namespace {

void writeString(const std::string& value, QByteArray& out)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char ch : value) {
        // Where char is signed, bytes from 0x80 up are negative; without this cast they would pass
        // the c < 0x20 test and index hex out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

// Shortest digits that read back as the same double, laid out the way the platform's encoder does:
// plain decimals from 1e-4 up to 2^53, exponent form ("1e+16", "1.5e-05") outside.
void writeDouble(double value, QByteArray& out)
{
    if (!std::isfinite(value))
        throw std::invalid_argument("JSON cannot hold a non-finite number");
    // Zero is below 1e-4, so the exponent branch would write it as "0e+00". signbit is needed
    // because -0.0 == 0 holds.
    if (value == 0) {
        out.append(std::signbit(value) ? "-0" : "0");
        return;
    }
    char buffer[64];
    // Without a precision argument to_chars picks the shortest digits that round-trip. The longest
    // double takes 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string scientific(buffer, result.ptr);
    std::string sign;
    if (scientific.front() == '-') {
        sign = "-";
        scientific.erase(0, 1);
    }
    // Splits the number into bare digits and a power of ten: 1234.5 arrives as "1.2345e+03" and
    // leaves digits "12345" and exponent 3.
    const auto e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(scientific.substr(e + 1));
    const double magnitude = std::fabs(value);

    std::string text;
    if (magnitude >= 1e-4 && magnitude < 9007199254740992.0) {
        const int pointAt = exponent + 1;  // digits before the decimal point
        // 0.00015 has digits "15" and exponent -4, so pointAt is -3 and three zeros go in:
        // "0.00015".
        if (pointAt <= 0) {
            text = "0." + std::string(size_t(-pointAt), '0') + digits;
        } else if (size_t(pointAt) >= digits.size()) {
            // Whole numbers are padded up to the point: 1200 has digits "12" and pointAt 4, which
            // gives "1200" with no fraction.
            text = digits + std::string(size_t(pointAt) - digits.size(), '0');
        } else {
            text = digits.substr(0, size_t(pointAt)) + "." + digits.substr(size_t(pointAt));
        }
    } else {
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        const int absExponent = std::abs(exponent);
        text += exponent < 0 ? "e-" : "e+";
        // The exponent has at least two digits: 1.5e-5 becomes "1.5e-05", while 1e100 stays
        // "1e+100".
        if (absExponent < 10)
            text += "0";
        text += std::to_string(absExponent);
    }
    out.append(sign.c_str());
    out.append(text.c_str());
}

void writeValue(const nlohmann::json& value, QByteArray& out)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: out.append("null"); break;
    case nlohmann::json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
    // Integers skip writeDouble, so values beyond 2^53 keep all their digits; signed and unsigned
    // are read apart so that each covers its full 64-bit range.
    case nlohmann::json::value_t::number_integer: out.append(QByteArray::number(value.get<qint64>())); break;
    case nlohmann::json::value_t::number_unsigned: out.append(QByteArray::number(value.get<quint64>())); break;
    case nlohmann::json::value_t::number_float: writeDouble(value.get<double>(), out); break;
    case nlohmann::json::value_t::string: writeString(value.get_ref<const std::string&>(), out); break;
    case nlohmann::json::value_t::array: {
        out.append('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.append(',');
            first = false;
            writeValue(element, out);
        }
        out.append(']');
        break;
    }
    case nlohmann::json::value_t::object: {
        // nlohmann::json keeps its members in a std::map, so they come out sorted by their bytes.
        out.append('{');
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out.append(',');
            first = false;
            writeString(it.key(), out);
            out.append(':');
            writeValue(it.value(), out);
        }
        out.append('}');
        break;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        throw std::invalid_argument("not a JSON value");
    }
}

}  // namespace

QByteArray write(const nlohmann::json& value)
{
    QByteArray out;
    writeValue(value, out);
    return out;
}

nlohmann::json parse(const QByteArray& data)
{
    // The last argument turns parser exceptions off. Bad input, including empty data, comes back
    // as a discarded value, which is turned into the decoding error below.
    nlohmann::json value = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    if (value.is_discarded())
        throw CompanionDecodingError(CompanionDecodingError::Kind::dataCorrupted, {},
                                     QStringLiteral("The given data was not valid JSON."));
    return value;
}

std::string text(const QString& value)
{
    return value.toStdString();
}

std::string uuid(const QUuid& value)
{
    return Uuid::text(value).toStdString();
}

}  // namespace pellora::CompanionJson
