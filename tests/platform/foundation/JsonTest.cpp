/*
 * Checks the Json functions at the level of bytes: which text a value is written as, which texts
 * are accepted, and which error a refusal raises. Many tests walk a table of cases and, where it
 * makes sense, feed the written text back to the parser to see that the value survives. Reading
 * fails with DecodingError and writing with EncodingError. The incremental entry points,
 * parseElements and parseStreaming, are tested by recording their callbacks, and parseStreaming
 * and objectOf are also held against what parse gives for the same content. The tests share no
 * state.
 */
#include "platform/foundation/Json.h"
#include "platform/foundation/DecodingError.h"
#include "platform/foundation/EncodingError.h"
#include "platform/foundation/JsonLarge.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cmath>
#include <limits>

using namespace pellora;

namespace {

// Uses the default options: no whitespace, keys in document order, slashes escaped.
QByteArray compact(const JsonValue& value)
{
    return Json::write(value);
}

// GoogleTest prints a std::string as text, which makes a failed comparison of bytes readable.
std::string str(const QByteArray& bytes)
{
    return bytes.toStdString();
}

}  // namespace

TEST(JsonTest, NumbersUseShortestRoundTripText)
{
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of the points where the form changes. Whole numbers stay plain up
    // to 2^53, and the next double, 2^53 + 2, takes an exponent. Small numbers stay plain down to
    // 0.0001, and the double just below it becomes 9.999999999999999e-05. Exponents have at least
    // two digits, and a whole value gets no ".0".
    const Case cases[] = {
        {731290020.0, "731290020"},
        {731290020.123456, "731290020.123456"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.0, "0"},
        {100.0, "100"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {std::nextafter(0.0001, 0.0), "9.999999999999999e-05"},
        {0x1p53, "9007199254740992"},
        {0x1p53 + 2, "9.007199254740994e+15"},
        {1e16, "1e+16"},
        {0x1p63, "9.223372036854776e+18"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-63114076800.0, "-63114076800"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(str(Json::write(JsonValue(c.value), {})), c.text) << c.text;
        // A text such as 100 is read as an integer, so this also shows that converting it to
        // double gives back the same bits.
        const JsonValue back = Json::parse(QByteArray(c.text), true);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()), std::bit_cast<std::uint64_t>(c.value)) << c.text;
    }
}

// The platform writes "-0"; the parser reads that token as the integer 0, so the sign of a negative
// zero does not survive a round trip.
TEST(JsonTest, NegativeZeroIsWrittenWithItsSign)
{
    EXPECT_EQ(str(Json::write(JsonValue(-0.0))), "-0");
    EXPECT_EQ(Json::parse("-0", true).get<double>(), 0.0);
}

TEST(JsonTest, IntegersAreExactOverTheWholeRange)
{
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(str(compact(JsonValue(min))), "-9223372036854775808");
    EXPECT_EQ(str(compact(JsonValue(max))), "9223372036854775807");
    // The largest unsigned value does not fit a signed 64-bit integer, so it has to be kept as
    // unsigned to be written correctly.
    EXPECT_EQ(str(compact(JsonValue(std::numeric_limits<std::uint64_t>::max()))), "18446744073709551615");
    // The numbers are wrapped in an array because a bare number is refused by default.
    EXPECT_EQ(Json::parse("[-9223372036854775808]")[0].get<std::int64_t>(), min);
    EXPECT_EQ(Json::parse("[9223372036854775807]")[0].get<std::int64_t>(), max);
}

TEST(JsonTest, NonFiniteNumbersAreRefusedWithTheirPath)
{
    struct Case {
        double value;
        const char* description;
    };
    const Case cases[] = {
        {std::nan(""), "Unable to encode Double.nan directly in JSON."},
        {std::numeric_limits<double>::infinity(), "Unable to encode Double.infinity directly in JSON."},
        {-std::numeric_limits<double>::infinity(), "Unable to encode -Double.infinity directly in JSON."},
    };
    for (const Case& c : cases) {
        // The bad number sits two keys deep and second in its list, after a valid 1, so the
        // expected path has to combine keys with the index 1.
        JsonValue document = {{"outer", {{"list", {1, c.value}}}}};
        try {
            Json::write(document);
            ADD_FAILURE() << c.description;
        } catch (const EncodingError& error) {
            EXPECT_EQ(error.caseName(), "invalidValue");
            // For negative infinity the sign stands before the type name, so the text cannot be
            // made by adding a sign to the value's name.
            EXPECT_EQ(error.contextDescription(), c.description);
            EXPECT_EQ(jsonCodingPathText(error.codingPath()), "outer.list[1]");
        }
    }
}

TEST(JsonTest, StringEscapesFollowTheOptions)
{
    struct Case {
        std::string text;
        bool escapeSlashes;
        const char* written;
    };
    // Only the quote, the backslash, control characters below 0x20 and, if asked, the slash are
    // escaped. 0x7f and non-ASCII text go out unchanged. The row with a zero byte gives its length
    // explicitly, because the string would otherwise end at that byte.
    const Case cases[] = {
        {"https://a.example/b", true, R"("https:\/\/a.example\/b")"},
        {"https://a.example/b", false, R"("https://a.example/b")"},
        {"quote\" backslash\\", true, R"("quote\" backslash\\")"},
        {"\b\f\n\r\t", true, R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), true, R"("\u0000\u0001\u001f")"},
        {"\x1b", true, R"("\u001b")"},
        {"\x7f", true, "\"\x7f\""},
        {"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80", true, "\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\""},
        {"<tag>&'", true, R"("<tag>&'")"},
    };
    for (const Case& c : cases) {
        JsonWriteOptions options;
        options.escapeSlashes = c.escapeSlashes;
        const QByteArray written = Json::write(JsonValue(c.text), options);
        EXPECT_EQ(str(written), c.written);
        // Both spellings of the slash have to read back as the same text, so the option affects
        // the bytes and not the content.
        EXPECT_EQ(Json::parse(written, true).get<std::string>(), c.text);
    }
}

TEST(JsonTest, KeysAreEscapedLikeStrings)
{
    // One key holds a slash, a newline and a quote, so it needs each kind of escape that the
    // option does and does not control.
    const JsonValue document = {{"a/b\n\"", "c"}};
    EXPECT_EQ(str(Json::write(document)), R"({"a\/b\n\"":"c"})");
    EXPECT_EQ(str(Json::write(document, {.escapeSlashes = false})), R"({"a/b\n\"":"c"})");
}

TEST(JsonTest, InvalidUtf8IsRefusedOnWrite)
{
    const char* invalid[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"};
    for (const char* text : invalid) {
        JsonValue document = JsonValue::object();
        // The value accepts the bytes without complaint; the check happens when it is written.
        // Good text in front does not help, as in the last row, where a sequence breaks off after
        // abc.
        document["k"] = std::string(text);
        EXPECT_THROW(Json::write(document), EncodingError) << text;
    }
}

TEST(JsonTest, LayoutFollowsTheOptions)
{
    // Keys set out of order, nested objects and arrays, an empty object and array.
    JsonValue document = JsonValue::object();
    // The insertion order differs from the sorted order at both levels, so a case that ignores
    // sortedKeys gives visibly different bytes.
    document["zeta"] = 1;
    document["Beta"] = JsonValue::array({true, nullptr});
    document["alpha"] = {{"y", "/"}, {"x", JsonValue::object()}};
    document["_0"] = JsonValue::array();

    struct Case {
        JsonWriteOptions options;
        const char* written;
    };
    // Sorting reaches nested objects: x moves ahead of y inside alpha. The pretty form indents by
    // two spaces, puts a space on both sides of the colon and leaves an empty line inside an empty
    // object or array.
    const Case cases[] = {
        {.options = {.pretty = false, .sortedKeys = false, .escapeSlashes = true},
         .written = R"({"zeta":1,"Beta":[true,null],"alpha":{"y":"\/","x":{}},"_0":[]})"},
        {.options = {.pretty = false, .sortedKeys = true, .escapeSlashes = true},
         .written = R"({"Beta":[true,null],"_0":[],"alpha":{"x":{},"y":"\/"},"zeta":1})"},
        {.options = {.pretty = false, .sortedKeys = true, .escapeSlashes = false},
         .written = R"({"Beta":[true,null],"_0":[],"alpha":{"x":{},"y":"/"},"zeta":1})"},
        {.options = {.pretty = true, .sortedKeys = true, .escapeSlashes = true},
         .written = "{\n"
                    "  \"Beta\" : [\n"
                    "    true,\n"
                    "    null\n"
                    "  ],\n"
                    "  \"_0\" : [\n"
                    "\n"
                    "  ],\n"
                    "  \"alpha\" : {\n"
                    "    \"x\" : {\n"
                    "\n"
                    "    },\n"
                    "    \"y\" : \"\\/\"\n"
                    "  },\n"
                    "  \"zeta\" : 1\n"
                    "}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(str(Json::write(document, c.options)), c.written);
    EXPECT_EQ(str(Json::write(JsonValue::object(), {.pretty = true, .sortedKeys = false, .escapeSlashes = true})),
              "{\n\n}");
}

TEST(JsonTest, SortedKeysCompareUtf8Bytes)
{
    JsonValue document = JsonValue::object();
    // Byte order puts the empty key first, upper case before the underscore and the underscore
    // before lower case. a10 comes before a9 because 1 is less than 9, with no regard for the
    // number, and the non-ASCII key comes last.
    for (const char* key : {"\xc3\xa9", "b", "B", "a10", "a9", "", "_"})
        document[key] = 0;
    EXPECT_EQ(str(Json::write(document, {.pretty = false, .sortedKeys = true, .escapeSlashes = true})),
              "{\"\":0,\"B\":0,\"_\":0,\"a10\":0,\"a9\":0,\"b\":0,\"\xc3\xa9\":0}");
}

TEST(JsonTest, ParseThenWriteReproducesCanonicalBytes)
{
    // The text is already in the form the writer produces: shortest numbers, two-digit exponent,
    // lower-case hex, escaped slash and keys in their own order. The last number is the largest
    // unsigned 64-bit value and would change if it were read as a double.
    const QByteArray canonical
        = R"({"a":[1,-2,0.5,1e-07,true,false,null],"b":{"c":"x\/y \u001f \"q\"","d":731290020.123456},"e":18446744073709551615})";
    EXPECT_EQ(Json::write(Json::parse(canonical)), canonical);
    const QByteArray unescaped = R"({"url":"https://example.com/a?b=1"})";
    EXPECT_EQ(Json::write(Json::parse(unescaped), {.pretty = false, .sortedKeys = true, .escapeSlashes = false}),
              unescaped);
}

TEST(JsonTest, MalformedTextIsDataCorrupted)
{
    // Besides broken structure, this covers what laxer parsers let through: trailing commas,
    // comments, single quotes, leading zeros, a raw line break in a string and a lone surrogate.
    // 1e400 is refused rather than turned into infinity.
    const char* malformed[] = {
        "",           "{",          "[1,]",  "{\"a\":1,}", "{\"a\" 1}",  "[1] [2]",     "nul",       "[01]",
        "[1.]",       "[.5]",       "[+1]",  "[NaN]",      "[Infinity]", "[1e400]",     "[\"\\x\"]", "[\"\\ud800\"]",
        "[\"a\nb\"]", "[\"\xff\"]", "{1:2}", "['a']",      "[1]garbage", "/* c */ [1]",
    };
    for (const char* text : malformed) {
        try {
            // Fragments are allowed so that a row like nul is refused for its spelling and not for
            // being a bare value.
            Json::parse(QByteArray(text), true);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted) << text;
        }
    }
}

TEST(JsonTest, ANulByteAnywhereIsDataCorrupted)
{
    using namespace Qt::Literals::StringLiterals;
    // The _ba literals keep their full length. As plain C strings they would end at the first zero
    // byte, and [1] would look valid.
    const QByteArray withNul[] = {
        "{\"a\":1}\0garbage"_ba, "[1]\0]"_ba, "[1]\0"_ba, "\0[1]"_ba, "[\"a\0b\"]"_ba, "1\0"_ba,
    };
    for (const QByteArray& text : withNul) {
        // The last text is a bare number, which the strict mode refuses anyway. With fragments
        // allowed, only the zero byte is left as a reason.
        for (const bool allowFragments : {false, true}) {
            try {
                Json::parse(text, allowFragments);
                // Printed as hex because a zero byte would not show in the message.
                ADD_FAILURE() << "accepted: " << text.toHex().toStdString();
            } catch (const DecodingError& error) {
                EXPECT_EQ(error.errorCase(), DecodingError::Case::dataCorrupted) << text.toHex().toStdString();
            }
        }
    }
}

TEST(JsonTest, RepeatedKeyKeepsFirstPositionAndLastValue)
{
    EXPECT_EQ(Json::write(Json::parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

// Objects past the size where members are placed through an index: order, repeated keys and the
// written bytes are the same as for small ones, nested objects included.
TEST(JsonTest, LargeObjectsKeepKeyOrderAndRepeatedKeyRule)
{
    QByteArray text = "{";
    QByteArray expected = "{";
    // Keys run down from k39 to k0, so document order differs from sorted order. Index 3 is k36
    // and index 30 is k9. Both come again at the end of the text, and expected therefore holds
    // their final values at their first positions.
    for (int i = 0; i < 40; ++i) {
        const QByteArray member = "\"k" + QByteArray::number(39 - i) + "\":" + QByteArray::number(i);
        text += member + ",";
        expected += (i == 3 ? QByteArray("\"k36\":{\"x\":2}") : (i == 30 ? "\"k9\":\"late\"" : member)) + ",";
    }
    text += R"("k36":{"x":1,"x":2},"k9":"late","nested":[{"b":1,"a":2}]})";
    expected += R"("nested":[{"b":1,"a":2}]})";
    const JsonValue parsed = Json::parse(text);
    EXPECT_EQ(str(Json::write(parsed)), str(expected));
    // 40 numbered keys plus nested; the two repeats add nothing.
    EXPECT_EQ(parsed.size(), 41u);
}

// A flat object of 100,000 keys reads in linear time; quadratic insertion took many seconds. The
// bound is loose so that a loaded or instrumented build still passes.
TEST(JsonTest, HundredThousandKeysParseInLinearTime)
{
    QByteArray text = "{";
    // Base 36 keeps the keys short and distinct. The comma goes in front of each member but the
    // first, so nothing has to be trimmed at the end.
    for (int i = 0; i < 100000; ++i)
        text += (i ? ",\"" : "\"") + QByteArray::number(i, 36) + "\":" + QByteArray::number(i);
    text += "}";
    QElapsedTimer timer;
    // Started after the text is built, so only the parse is measured, in milliseconds.
    timer.start();
    const JsonValue parsed = Json::parse(text);
    EXPECT_LT(timer.elapsed(), 3000);
    ASSERT_EQ(parsed.size(), 100000u);
    EXPECT_EQ(parsed.begin().key(), "0");
    EXPECT_EQ(Json::write(parsed), text);
}

// Elements of a top-level array arrive one by one, each whole and in order, as parse would give them.
TEST(JsonTest, ParseElementsHandsOverEachElementOnce)
{
    // When fails is set, elements still lists what arrived before the error. A caller of
    // parseElements therefore has to be ready to discard elements it has already received.
    struct Case {
        const char* name;
        QByteArray text;
        std::vector<QByteArray> elements;  // written back compactly
        bool fails;
    };
    // A repeated key inside an element is settled before the element is handed over, so only
    // {"b":4} is seen. The error after a complete array comes too late to hold back its element,
    // whereas an object or a bare number fails with nothing delivered.
    const Case cases[] = {
        {.name = "empty", .text = " [ ] ", .elements = {}, .fails = false},
        {.name = "scalars and containers",
         .text = R"([1,"a",null,{"b":[2,{"c":3}],"b":4},[[],[5]],true])",
         .elements = {"1", "\"a\"", "null", R"({"b":4})", "[[],[5]]", "true"},
         .fails = false},
        {.name = "broken later", .text = R"([{"a":1},[2],{"b":)", .elements = {R"({"a":1})", "[2]"}, .fails = true},
        {.name = "trailing bytes", .text = "[1] x", .elements = {"1"}, .fails = true},
        {.name = "nul after the array", .text = QByteArray("[1]\0", 4), .elements = {"1"}, .fails = true},
        {.name = "an object", .text = R"({"a":[1]})", .elements = {}, .fails = true},
        {.name = "a fragment", .text = "7", .elements = {}, .fails = true},
    };
    for (const Case& c : cases) {
        std::vector<QByteArray> seen;
        bool failed = false;
        try {
            Json::parseElements(c.text, [&](JsonValue&& element) { seen.push_back(Json::write(element)); });
        } catch (const DecodingError&) {
            failed = true;
        }
        // Both checks run for failing rows too, so the elements seen before an error are compared
        // as well.
        EXPECT_EQ(failed, c.fails) << c.name;
        EXPECT_EQ(seen, c.elements) << c.name;
    }
}

// Arrays at member paths are handed over element by element; put back where they were read,
// the elements give the document that parse gives, and a repeated key restarts what it replaces.
TEST(JsonTest, ParseStreamingHandsOverTheArraysAtTheirPaths)
{
    // The log holds the calls for path a, a bar, then those for path b.c. The document shows what
    // parseStreaming itself returns: an empty array wherever elements were handed over.
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray log;       // "R" for a restart, then each element, per stream: "a|b.c"
        QByteArray document;  // as returned, written compactly; empty when the text fails
    };
    // For b.c a restart comes when b begins and again when c begins, hence "R R 3 [4]". In the
    // repeated-parent row the second b restarts once more, which discards the 1 received earlier.
    // Paths count from the root: the same names deeper down, or inside an array, are left in the
    // document. The zero-byte row has a length of 10, the nine characters of the object plus the
    // NUL.
    const Case cases[] = {
        {.name = "both paths",
         .text = R"({"a":[1,{"x":[2]}],"b":{"c":[3,[4]],"d":[5]},"e":[6]})",
         .log = R"(R 1 {"x":[2]}|R R 3 [4])",
         .document = R"({"a":[],"b":{"c":[],"d":[5]},"e":[6]})"},
        {.name = "a repeated key restarts",
         .text = R"({"a":[1,2],"x":0,"a":[3]})",
         .log = "R 1 2 R 3|",
         .document = R"({"a":[],"x":0})"},
        {.name = "a repeated parent restarts",
         .text = R"({"b":{"c":[1]},"b":{"d":0}})",
         .log = "|R R 1 R",
         .document = R"({"b":{"d":0}})"},
        {.name = "a later value that is no array",
         .text = R"({"a":[1],"a":{"y":[2]}})",
         .log = "R 1 R|",
         .document = R"({"a":{"y":[2]}})"},
        {.name = "the path's name inside an element or an array",
         .text = R"({"a":[{"a":[1]}],"b":[{"c":[2]}]})",
         .log = R"(R {"a":[1]}|R)",
         .document = R"({"a":[],"b":[{"c":[2]}]})"},
        {.name = "a top-level array", .text = R"([{"a":[1]}])", .log = "|", .document = R"([{"a":[1]}])"},
        {.name = "nested deeper than the path",
         .text = R"({"b":{"b":{"c":[1]},"c":[]}})",
         .log = "|R R",
         .document = R"({"b":{"b":{"c":[1]},"c":[]}})"},
        {.name = "broken later", .text = R"({"a":[1,2],"b":{"c":[3,)", .log = "R 1 2|R R 3", .document = ""},
        {.name = "nul after the document",
         .text = QByteArray(R"({"a":[1]})"
                            "\0",
                            10),
         .log = "R 1|",
         .document = ""},
        {.name = "trailing bytes", .text = "[1] x", .log = "|", .document = ""},
        {.name = "a fragment", .text = "7", .log = "|", .document = ""},
    };
    for (const Case& c : cases) {
        QByteArray logs[2];
        std::vector<JsonValue> kept[2];
        // n is captured by value because it is a parameter and is gone once streamOf returns,
        // while the callbacks run later. logs and kept outlive the parse and can be captured by
        // reference.
        const auto streamOf = [&](std::vector<std::string> path, int n) {
            return Json::ElementStream{.path = std::move(path),
                                       .restart =
                                           [&, n] {
                                               logs[n] += " R";
                                               // Clearing is the caller's part of the contract.
                                               // Without it, elements of a replaced array would
                                               // stay in front of the new ones.
                                               kept[n].clear();
                                           },
                                       .element =
                                           [&, n](JsonValue&& element) {
                                               // Logged before the move, since the element's
                                               // content is gone afterwards.
                                               logs[n] += " " + Json::write(element);
                                               kept[n].push_back(std::move(element));
                                           }};
        };
        const Json::ElementStream streams[] = {streamOf({"a"}, 0), streamOf({"b", "c"}, 1)};
        std::optional<JsonValue> document;
        try {
            document = Json::parseStreaming(c.text, streams);
        } catch (const DecodingError&) {}
        EXPECT_EQ(str(logs[0].trimmed() + "|" + logs[1].trimmed()), str(c.log)) << c.name;
        // An empty document marks text that must fail. Plain parse has to refuse it too, so both
        // ways of reading agree on what is valid.
        if (c.document.isEmpty()) {
            EXPECT_FALSE(document) << c.name;
            EXPECT_THROW(Json::parse(c.text), DecodingError) << c.name;
            continue;
        }
        ASSERT_TRUE(document) << c.name;
        EXPECT_EQ(str(Json::write(*document)), str(c.document)) << c.name;
        const auto arrayAt = [](JsonValue& object, const char* key) {
            // contains is asked first because [] on a changeable object would add a missing key
            // and alter the document being compared.
            return object.is_object() && object.contains(key) && object[key].is_array();
        };
        if (arrayAt(*document, "a"))
            (*document)["a"] = kept[0];
        // b can be missing or can itself be an array, as in the row with the path's name inside an
        // array. The elements are put back only if the document still has an array at b.c.
        if (document->is_object() && document->contains("b") && arrayAt((*document)["b"], "c"))
            (*document)["b"]["c"] = kept[1];
        // With the kept elements back in place, the result has to equal what a plain parse gives,
        // repeated keys included.
        EXPECT_EQ(str(Json::write(*document)), str(Json::write(Json::parse(c.text)))) << c.name;
    }
}

TEST(JsonTest, ObjectOfKeepsOrderAndTheRepeatedKeyRule)
{
    std::vector<std::pair<std::string, JsonValue>> members;
    QByteArray text = "{";
    for (int i = 0; i < 40; ++i) {
        members.emplace_back("k" + std::to_string(39 - i), i);
        text += "\"k" + QByteArray::number(39 - i) + "\":" + QByteArray::number(i) + ",";
    }
    // Repeats a key already added at index 3, so 42 pairs make 41 members. The text built
    // alongside has the same repeat, and parse serves as the reference for where the late value
    // ends up.
    members.emplace_back("k36", "late");
    members.emplace_back("nested", JsonValue::object());
    text += R"("k36":"late","nested":{}})";
    EXPECT_EQ(str(Json::write(Json::objectOf(members))), str(Json::write(Json::parse(text))));
    EXPECT_EQ(Json::objectOf(members).size(), 41u);
    EXPECT_EQ(Json::write(Json::objectOf({})), "{}");
}

TEST(JsonTest, FragmentsOnlyWhereAllowed)
{
    // The last fragment has spaces around it, which are allowed and do not change the outcome in
    // either mode.
    for (const char* fragment : {"null", "true", "\"lone\"", "12", " 1.5 "}) {
        EXPECT_NO_THROW(Json::parse(fragment, true)) << fragment;
        EXPECT_THROW(Json::parse(fragment, false), DecodingError) << fragment;
    }
    EXPECT_EQ(Json::parse("\"lone\"", true).get<std::string>(), "lone");
    EXPECT_NO_THROW(Json::parse(" {} "));
    EXPECT_NO_THROW(Json::parse("[]"));
}

TEST(JsonTest, NestingIsBounded)
{
    // The limit is inclusive: exactly maximumDepth nested arrays are read and written, and one
    // more pair of brackets is refused.
    const QByteArray deep = QByteArray(Json::maximumDepth, '[') + QByteArray(Json::maximumDepth, ']');
    const JsonValue parsed = Json::parse(deep);
    EXPECT_EQ(Json::write(parsed), deep);
    EXPECT_THROW(Json::parse("[" + deep + "]"), DecodingError);
    // Brackets inside strings are text, not nesting.
    EXPECT_NO_THROW(Json::parse("[\"" + QByteArray(2000, '[') + "\"]"));

    // Built by hand, because the parser would not deliver anything this deep. It starts with one
    // array and wraps it maximumDepth times, which is one level too many, so the writer has to
    // apply the limit itself.
    JsonValue tooDeep = JsonValue::array();
    for (int i = 0; i < Json::maximumDepth; ++i)
        tooDeep = JsonValue::array({tooDeep});
    EXPECT_THROW(Json::write(tooDeep), EncodingError);
}

// Random bytes, and every truncation and single-byte change of a valid document: the parser
// either yields a value (which then writes) or throws DecodingError; any other exception fails.
TEST(JsonTest, FuzzedInputGivesAValueOrATypedError)
{
    // The last number is 2^64, one past the unsigned range, so the valid text also covers an
    // integer that no 64-bit type can hold.
    const QByteArray valid
        = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","n":-12,"d":731290020.123456,"s":"a\/b\u00e9\n",)"
          R"("list":[true,false,null,{"job":{"_0":{}}}],"big":18446744073709551616})";
    QRandomGenerator random(20240101);  // fixed seed: failures reproduce
    auto attempt = [](const QByteArray& input) {
        try {
            // Writing is inside the same try, but EncodingError is not caught. A value that was
            // accepted and then cannot be written therefore fails the test.
            const JsonValue value = Json::parse(input, true);
            (void)Json::write(value);
        } catch (const DecodingError&) {}
    };
    for (qsizetype length = 0; length <= valid.size(); ++length)
        attempt(valid.left(length));
    // Each position is changed once, to a random byte that may happen to equal the old one.
    for (qsizetype i = 0; i < valid.size(); ++i) {
        QByteArray changed = valid;
        changed[i] = char(random.bounded(256));
        attempt(changed);
    }
    // The literal's closing NUL is one of the pieces.
    static constexpr char pieces[] = "{}[],:\"\\0123456789.eE+-tfnaulrsx \xc3\xa9\xff";
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 63. The buffer can start uninitialized because the loop below
        // fills every byte before it is used.
        QByteArray bytes(qsizetype(random.bounded(64)), Qt::Uninitialized);
        for (char& c : bytes)
            c = pieces[random.bounded(int(sizeof pieces))];
        attempt(bytes);
    }
    // Nothing is compared here; reaching this point without a stray exception is the result.
    SUCCEED();
}
