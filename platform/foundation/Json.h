#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace pellora {

// How Json::write lays out a document. The defaults are the platform encoder's: compact, keys in
// the order they were set, "/" escaped.
struct JsonWriteOptions {
    bool pretty = false;
    bool sortedKeys = false;
    bool escapeSlashes = true;
};

// Parsing and writing of whole JSON documents. Typed reading and writing of records sits on top
// (JsonReader.h, JsonObjectBuilder.h).
//
// Output rules of Json::write (digests and byte limits are computed over these bytes, so they are
// fixed; a parse followed by a write of our own output reproduces it byte for byte, negative
// zero aside):
//
// Layout. Compact: no white space at all. Pretty: two spaces of indentation per level, one member
// or element per line, " : " between key and value, and an empty object or array written as its
// opening bracket, two line breaks, the indentation of its own level and the closing bracket
// ("{\n\n}" at the top level); no line break at the end.
//
// Keys. In insertion order, or with sortedKeys in ascending order of their UTF-8 bytes (every
// object, nested ones included). Duplicate keys cannot occur (JsonValue keeps one per name).
//
// Strings and keys. Written as their UTF-8 bytes between double quotes. Escaped: '"' as \",
// '\' as \\, U+0008 \b, U+000C \f, U+000A \n, U+000D \r, U+0009 \t, every other character below
// U+0020 as \u00XX with lower-case hexadecimal digits, and "/" as \/ when escapeSlashes is set.
// Nothing else is escaped: DEL, non-ASCII characters, U+2028 and U+2029 are written raw.
// Text that is not valid UTF-8 is refused (EncodingError).
//
// Numbers. Integers (signed or unsigned 64-bit) in plain decimal digits with a leading "-" when
// negative. Doubles as the shortest digit string that reads back to the same double:
//   - zero as "0" or "-0";
//   - when the magnitude is at least 1e-4 and at most 2^53, in plain decimal notation with no
//     exponent and no trailing ".0": 731290020 -> "731290020", 731290020.123456 ->
//     "731290020.123456", 0.0001 -> "0.0001", 2^53 -> "9007199254740992";
//   - otherwise in exponent notation: one digit, then "." and the other digits if there are any,
//     "e", the sign "+" or "-", and at least two exponent digits: 1e-5 -> "1e-05",
//     1.5e-7 -> "1.5e-07", 1e16 -> "1e+16", 2^63 -> "9.223372036854776e+18", 5e-324 -> "5e-324".
//   This is the platform's shortest round-trip description of a double with a trailing ".0"
//   removed (its switch to exponent notation just above 2^53 could not be checked against the
//   platform itself; dates and counts never come near it). Reading "-0" gives the integer 0, so
//   a negative zero loses its sign on a round trip. NaN and the infinities are refused
//   (EncodingError.invalidValue).
// Booleans as true and false, null as null.
//
// Nesting deeper than 512 levels is refused by both parse (DecodingError) and write.
namespace Json {

inline constexpr int maximumDepth = 512;

// Parses UTF-8 JSON text. Without allowFragments the top level must be an object or an array.
// A key repeated within one object keeps its first position and its last value.
// Fails with DecodingError.dataCorrupted (malformed text, invalid UTF-8, trailing bytes, a
// disallowed fragment, nesting deeper than maximumDepth).
JsonValue parse(const QByteArray& text, bool allowFragments = false);

// Writes a document by the rules above. Fails with EncodingError.invalidValue.
QByteArray write(const JsonValue& value, const JsonWriteOptions& options = {});

}  // namespace Json

}  // namespace pellora
