/*
 * Checks how the script's JSON answer becomes a ReadabilityResult, or a ReadabilityBridgeError
 * that names the field at fault. Most tests take one valid payload, change a part of it, write it
 * out as text and decode that, so the outcome can be put down to the change. Together they pin the
 * format: which parts may be null or absent, how lengths are counted, and which of two faults is
 * reported. The last tests cover how errors compare and how the result's constructor treats block
 * starts.
 */
#include "PelloraKit/Extraction/ReadabilityBridgeDecoder.h"
#include "PelloraKit/Extraction/ReadabilityBridgeError.h"
#include "platform/foundation/Json.h"

#include <functional>
#include <gtest/gtest.h>

using namespace pellora;

namespace {

// A complete answer of the script, in its key order.
JsonValue validPayload()
{
    // Strings and nulls are mixed on purpose, so the unchanged payload already covers both forms a
    // text field may take.
    JsonValue metadata = JsonValue::object();
    metadata["title"] = "Meta title";
    metadata["description"] = nullptr;
    metadata["faviconURL"] = "https://example.com/favicon.ico";
    metadata["imageURL"] = nullptr;
    metadata["publishedTime"] = "2024-03-05";
    JsonValue payload = JsonValue::object();
    payload["title"] = "Title";
    payload["textContent"] = "First. Second.";
    payload["excerpt"] = nullptr;
    payload["byline"] = "Someone";
    payload["siteName"] = nullptr;
    payload["publishedTime"] = nullptr;
    payload["textBlocks"] = JsonValue::array({"First.", "Second."});
    payload["textBlockStarts"] = JsonValue::array({true, false});
    payload["textBlocksTruncated"] = false;
    payload["metadata"] = metadata;
    return payload;
}

QString text(const JsonValue& value)
{
    return QString::fromUtf8(Json::write(value, {.escapeSlashes = false}));
}

// Takes a unit and not a single char, so that a character of several bytes can be repeated; count
// is then the number of units, not of bytes.
std::string repeated(const char* unit, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += unit;
    return result;
}

// The decoded value is dropped, so nullopt means only that nothing was thrown; an answer of "null"
// and a full article look the same here.
std::optional<ReadabilityBridgeError> failure(const QString& input)
{
    try {
        ReadabilityBridgeDecoder::decode(input);
    } catch (const ReadabilityBridgeError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ReadabilityBridgeDecoderTest, DecodesACompleteAnswer)
{
    const auto result = ReadabilityBridgeDecoder::decode(text(validPayload()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->title, QStringLiteral("Title"));
    EXPECT_EQ(result->textContent, QStringLiteral("First. Second."));
    EXPECT_EQ(result->excerpt, std::nullopt);
    EXPECT_EQ(result->byline, QStringLiteral("Someone"));
    EXPECT_EQ(result->textBlocks, (std::vector<QString>{QStringLiteral("First."), QStringLiteral("Second.")}));
    EXPECT_EQ(result->textBlockStarts, (std::vector<bool>{true, false}));
    EXPECT_FALSE(result->textBlocksTruncated);
    EXPECT_EQ(result->metadata.title, QStringLiteral("Meta title"));
    EXPECT_EQ(result->metadata.description, std::nullopt);
    EXPECT_EQ(result->metadata.faviconURL, QStringLiteral("https://example.com/favicon.ico"));
    EXPECT_EQ(result->metadata.publishedTime, QStringLiteral("2024-03-05"));
}

TEST(ReadabilityBridgeDecoderTest, NullIsNoResult)
{
    // JSON null is a valid answer meaning no article, so it gives an empty optional and no error.
    // White space around it is accepted.
    EXPECT_EQ(ReadabilityBridgeDecoder::decode(QStringLiteral("null")), std::nullopt);
    EXPECT_EQ(ReadabilityBridgeDecoder::decode(QStringLiteral("  null ")), std::nullopt);
}

TEST(ReadabilityBridgeDecoderTest, RefusesWhatBreaksTheFormatWithTheFirstFailingField)
{
    struct Case {
        const char* name;
        // A function and not a ready string, so each input, among them one of over two million
        // characters, is built only when its case runs.
        std::function<QString()> input;
        ReadabilityBridgeError expected;
    };
    // Each call starts from a fresh valid payload, so an edit in one case can't leak into the
    // next.
    const auto edited = [](std::function<void(JsonValue&)> edit) {
        return [edit] {
            JsonValue payload = validPayload();
            edit(payload);
            return text(payload);
        };
    };
    const auto field = [](const char* name) { return ReadabilityBridgeError::invalidPayload(QString::fromUtf8(name)); };
    // A string in __error is the script's own message and wins over all other content, valid or
    // missing; a value of another type, null included, is itself a format error. Fields inside
    // lists are named with an index from zero, and those inside metadata with a dotted path.
    const std::vector<Case> cases = {
        {"not JSON", [] { return QStringLiteral("{\"title\":"); }, ReadabilityBridgeError::invalidJSON()},
        {"empty text", [] { return QString(); }, ReadabilityBridgeError::invalidJSON()},
        {"a string", [] { return QStringLiteral("\"text\""); }, field("root")},
        {"a number", [] { return QStringLiteral("5"); }, field("root")},
        {"an array", [] { return QStringLiteral("[]"); }, field("root")},
        {"a string __error with valid fields",
         edited([](JsonValue& p) { p["__error"] = "DOM element limit exceeded"; }),
         ReadabilityBridgeError::javascriptError(QStringLiteral("DOM element limit exceeded"))},
        {"__error before everything", [] { return QStringLiteral("{\"__error\":\"broken\"}"); },
         ReadabilityBridgeError::javascriptError(QStringLiteral("broken"))},
        {"__error 5", edited([](JsonValue& p) { p["__error"] = 5; }), field("__error")},
        {"__error null", edited([](JsonValue& p) { p["__error"] = nullptr; }), field("__error")},
        {"no metadata", edited([](JsonValue& p) { p.erase("metadata"); }), field("metadata")},
        {"metadata null", edited([](JsonValue& p) { p["metadata"] = nullptr; }), field("metadata")},
        {"metadata before text blocks", edited([](JsonValue& p) {
             // Two faults at once show the order of checks: metadata is reported although
             // textBlocks is missing too.
             p.erase("metadata");
             p.erase("textBlocks");
         }),
         field("metadata")},
        {"no textBlocks", edited([](JsonValue& p) { p.erase("textBlocks"); }), field("textBlocks")},
        {"1001 blocks", edited([](JsonValue& p) {
             // Too many blocks is a fault of the list as a whole, so the field has no index,
             // unlike a single block that is too long.
             p["textBlocks"] = JsonValue::array();
             for (int i = 0; i < 1001; ++i)
                 p["textBlocks"].push_back("b");
             // The old starts would no longer match the number of blocks. Removing them leaves the
             // block count as the only fault.
             p.erase("textBlockStarts");
         }),
         field("textBlocks")},
        {"2001 characters at index 7", edited([](JsonValue& p) {
             // Nine blocks with the long one second to last, so the reported index has to come
             // from its position and not from the list's end.
             p["textBlocks"] = JsonValue::array();
             for (int i = 0; i < 9; ++i)
                 p["textBlocks"].push_back(i == 7 ? repeated("x", 2001) : "b");
             p.erase("textBlockStarts");
         }),
         field("textBlocks[7]")},
        {"a number block", edited([](JsonValue& p) { p["textBlocks"][1] = 2; }), field("textBlocks[1]")},
        {"title missing", edited([](JsonValue& p) { p.erase("title"); }), field("title")},
        {"title a number", edited([](JsonValue& p) { p["title"] = 1; }), field("title")},
        {"textContent of 2,000,001 characters",
         edited([](JsonValue& p) { p["textContent"] = repeated("x", 2'000'001); }), field("textContent")},
        {"publishedTime of 501 characters", edited([](JsonValue& p) { p["publishedTime"] = repeated("x", 501); }),
         field("publishedTime")},
        {"starts of the wrong count", edited([](JsonValue& p) { p["textBlockStarts"] = JsonValue::array({true}); }),
         field("textBlockStarts")},
        {"starts not an array", edited([](JsonValue& p) { p["textBlockStarts"] = true; }), field("textBlockStarts")},
        {"a start not a boolean", edited([](JsonValue& p) { p["textBlockStarts"][1] = 0; }),
         field("textBlockStarts[1]")},
        {"truncated not a boolean", edited([](JsonValue& p) { p["textBlocksTruncated"] = "yes"; }),
         field("textBlocksTruncated")},
        {"metadata.description absent", edited([](JsonValue& p) { p["metadata"].erase("description"); }),
         field("metadata.description")},
        {"metadata.imageURL of 5000 characters",
         edited([](JsonValue& p) { p["metadata"]["imageURL"] = repeated("x", 5000); }), field("metadata.imageURL")},
        {"article fields before metadata fields", edited([](JsonValue& p) {
             // The missing byline is reported ahead of the missing metadata title: metadata must
             // be present early on, but its fields are examined after this one.
             p.erase("byline");
             p["metadata"].erase("title");
         }),
         field("byline")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = failure(c.input());
        // Stops the case here if nothing was thrown, since the next line reads the optional.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, c.expected) << error->debugDescription().toStdString();
    }
}

TEST(ReadabilityBridgeDecoderTest, CapsCountCharactersAndAcceptTheCapItself)
{
    JsonValue payload = validPayload();
    payload["publishedTime"] = repeated("x", 500);
    // 500 flags: 2000 UTF-16 units, 500 characters.
    payload["title"] = repeated("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 500);
    // Each of these 2,000 characters takes three bytes in UTF-8. The block is accepted at 6,000
    // bytes, so the cap isn't measured in bytes.
    payload["textBlocks"] = JsonValue::array({repeated("\xE3\x81\x82", 2000)});
    // One block now needs exactly one start; the two from the valid payload would be refused for
    // their count.
    payload["textBlockStarts"] = JsonValue::array({true});
    const auto result = ReadabilityBridgeDecoder::decode(text(payload));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->publishedTime->size(), 500);
    // QString counts UTF-16 units, four to a flag, so 500 flags give 2,000 and the title has come
    // through uncut.
    EXPECT_EQ(result->title->size(), 2000);

    // One flag more is refused. A flag is two code points but counts as one character here, so
    // counting code points or UTF-16 units would have refused the 500 above as well.
    payload["title"] = repeated("\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", 501);
    EXPECT_EQ(failure(text(payload)), ReadabilityBridgeError::invalidPayload(QStringLiteral("title")));
}

TEST(ReadabilityBridgeDecoderTest, MissingOptionalPartsTakeTheirDefaults)
{
    JsonValue payload = validPayload();
    // An empty list of blocks is a valid answer, whereas a payload without the list is refused.
    payload["textBlocks"] = JsonValue::array();
    payload.erase("textBlockStarts");
    payload.erase("textBlocksTruncated");
    auto result = ReadabilityBridgeDecoder::decode(text(payload));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->textBlocks.empty());
    EXPECT_TRUE(result->textBlockStarts.empty());
    EXPECT_FALSE(result->textBlocksTruncated);

    // With the starts still absent, each block is taken to begin a new one: three blocks give
    // three times true.
    payload["textBlocks"] = JsonValue::array({"a", "b", "c"});
    result = ReadabilityBridgeDecoder::decode(text(payload));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->textBlockStarts, (std::vector<bool>{true, true, true}));

    // Null is accepted for a metadata field, but leaving out its key is an error.
    payload["metadata"]["description"] = nullptr;
    EXPECT_EQ(ReadabilityBridgeDecoder::decode(text(payload))->metadata.description, std::nullopt);
}

TEST(ReadabilityBridgeDecoderTest, ErrorsCompareByCaseAndPayload)
{
    // The first pair shares its case and differs in text, the second shares its text and differs
    // in case, so equality has to look at both.
    EXPECT_NE(ReadabilityBridgeError::invalidPayload(QStringLiteral("title")),
              ReadabilityBridgeError::invalidPayload(QStringLiteral("byline")));
    EXPECT_NE(ReadabilityBridgeError::invalidPayload(QStringLiteral("x")),
              ReadabilityBridgeError::javascriptError(QStringLiteral("x")));
    const auto error = ReadabilityBridgeError::invalidPayload(QStringLiteral("metadata.title"));
    EXPECT_EQ(error.typeName(), QStringLiteral("ReadabilityBridgeError"));
    EXPECT_EQ(error.caseName(), QStringLiteral("invalidPayload"));
    EXPECT_EQ(error.field(), QStringLiteral("metadata.title"));
    EXPECT_EQ(error.debugDescription(), QStringLiteral("invalidPayload(field: \"metadata.title\")"));
}

TEST(ReadabilityBridgeDecoderTest, TheMemberwiseInitialiserKeepsOneStartPerBlock)
{
    const std::vector<QString> blocks{QStringLiteral("a"), QStringLiteral("b")};
    // One start for two blocks doesn't fit, so the list is replaced as a whole: {false} becomes
    // {true, true} and the false isn't kept for the first block. The decoder is stricter and
    // refuses such a count.
    EXPECT_EQ(ReadabilityResult({}, {}, {}, {}, {}, {}, blocks, std::vector<bool>{false}, false, {}).textBlockStarts,
              (std::vector<bool>{true, true}));
    EXPECT_EQ(ReadabilityResult({}, {}, {}, {}, {}, {}, blocks, std::nullopt, false, {}).textBlockStarts,
              (std::vector<bool>{true, true}));
    // A list of the right length is kept as given, false included.
    EXPECT_EQ(
        ReadabilityResult({}, {}, {}, {}, {}, {}, blocks, std::vector<bool>{true, false}, false, {}).textBlockStarts,
        (std::vector<bool>{true, false}));
}

}  // namespace
