/*
 * Runs JSON text byte by byte through grammars built from generation schemas and checks which
 * texts pass whole and where the others stop. Most checks go through reach, which starts a fresh
 * state, advances it until a byte is refused and reports the distance covered and whether the
 * value was whole there. The article schema gets texts assembled by tags and article, while
 * smaller schemas bring their own lists of texts. Accepted article texts are also parsed by
 * nlohmann and held against a schema written by hand, so the grammar is not its own judge.
 */
#include "inference/systemmodel/GuidedJsonGrammar.h"

#include "SchemaCheck.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace pellora;
using Schema = DynamicGenerationSchema;

namespace {

// "News" is a prefix of "Newsletter", so after those four letters both the closing quote and an
// "l" have to stay open. The third entry brings multi-byte characters and quotes that need
// escaping. The grammar and the hand-written schema both take their choices from this list.
const std::vector<std::string> categories = {"News", "Newsletter", "Ünïcode \"q\""};

// The grammar expects members in the order they are added here: paragraphs, category, tags. The
// article function writes the same order, so a change here has to be made there too. The bounds (1
// to 3 paragraphs, 3 to 5 tags, 0 to 5 aliases) are repeated in test::articleResultSchema and have
// to agree with it.
GenerationSchema articleSchema()
{
    std::vector<Schema::Property> properties;
    properties.emplace_back("paragraphs", std::nullopt, Schema::array(Schema::string(), 1, 3));
    std::vector<QString> choices;
    for (const auto& category : categories)
        choices.push_back(QString::fromStdString(category));
    properties.emplace_back("category", std::nullopt, Schema::choice("Category", std::nullopt, choices));
    Schema tag = Schema::object(
        "Tag", std::nullopt,
        {{"name", std::nullopt, Schema::string()}, {"aliases", std::nullopt, Schema::array(Schema::string(), 0, 5)}});
    properties.emplace_back("tags", std::nullopt, Schema::array(std::move(tag), 3, 5));
    return GenerationSchema(Schema::object("ArticleResult", std::nullopt, std::move(properties)));
}

// Builds the tag list in the compact form the grammar wants, with the same raw alias text in each
// tag: tags(2) gives [{"name":"t0","aliases":[]},{"name":"t1","aliases":[]}]. The count is not
// limited, so the tests can step outside 3 to 5.
std::string tags(int count, const std::string& aliases = "")
{
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + "{\"name\":\"t" + std::to_string(i) + "\",\"aliases\":[" + aliases + "]}";
    return out + "]";
}

// The arguments are pasted in as raw JSON without escaping, which lets a test hand in malformed
// parts. The category brings its own quotes and the tag list its own brackets, but paragraphs is
// only the inside of its array.
std::string article(const std::string& paragraphs, const std::string& category, const std::string& tagList)
{
    return "{\"paragraphs\":[" + paragraphs + "],\"category\":" + category + ",\"tags\":" + tagList + "}";
}

// How far the grammar takes `text`: the bytes accepted, and whether the value was whole then.
struct Reach {
    std::size_t accepted = 0;
    bool complete = false;
};

// Stops at the first refused byte, so accepted is also the index of that byte, and complete
// describes the value just before it. A whole value followed by a space therefore reports complete
// with one byte unread, which is why callers compare accepted with the text size as well. Empty
// text gives 0 and false.
Reach reach(const GuidedJsonGrammar& grammar, const std::string& text)
{
    auto state = grammar.start();
    Reach out;
    for (const char byte : text) {
        // Where char is signed, UTF-8 bytes above 0x7F are negative; the cast turns them into 128
        // to 255.
        if (!state.advance(static_cast<std::uint8_t>(byte)))
            return out;
        ++out.accepted;
        out.complete = state.isComplete();
    }
    return out;
}

}  // namespace

TEST(GuidedJsonGrammar, AcceptsValuesOfTheSchemaInItsRenderingOnly)
{
    const GuidedJsonGrammar grammar(articleSchema());
    const auto schema = test::articleResultSchema(categories, 1);
    const std::vector<std::string> accepted = {
        article("\"a\"", "\"News\"", tags(3)),
        article("\"\",\"b\",\"c\"", "\"Newsletter\"", tags(5, "\"x\",\"y\",\"z\",\"v\",\"w\"")),
        article("\"\\u00e9\\n\\\\\\\"\\/\\b\\f\\r\\t\\ud83d\\ude00\\u0000\"", "\"News\"", tags(4)),
    };
    for (const std::string& text : accepted) {
        const Reach got = reach(grammar, text);
        EXPECT_EQ(got.accepted, text.size()) << text;
        EXPECT_TRUE(got.complete) << text;
        EXPECT_EQ(test::schemaMismatch(nlohmann::json::parse(text), schema), "") << text;
    }
    // A choice is written in its one shortest form, raw UTF-8 and an escaped quote.
    const std::string unicodeChoice = article("\"日本語 😀 ÿ\"", "\"Ünïcode \\\"q\\\"\"", tags(3));
    EXPECT_TRUE(reach(grammar, unicodeChoice).complete);
    // Parsing undoes the escapes, so the result is compared with the category as listed, bare
    // quotes included.
    EXPECT_EQ(nlohmann::json::parse(unicodeChoice)["category"], categories[2]);
}

TEST(GuidedJsonGrammar, RefusesWhatTheSchemaOrJsonDoesNotAllow)
{
    const GuidedJsonGrammar grammar(articleSchema());
    const std::string good = article("\"a\"", "\"News\"", tags(3));
    struct Case {
        const char* why;
        std::string text;
    };
    // Some texts are whole articles with one thing wrong; others break off soon after the
    // offending byte, since nothing behind it matters. In the last case \xE6 opens a three-byte
    // character, and the closing quote arrives where its third byte is due.
    const std::vector<Case> cases = {
        {"white space between tokens", "{ \"paragraphs\":[\"a\"]"},
        {"white space after the value", good + " "},
        {"anything after the value", good + "{"},
        {"members out of order", "{\"category\":\"News\""},
        {"a member left out", "{\"paragraphs\":[\"a\"],\"tags\":"},
        {"an unknown member", "{\"paragraphs\":[\"a\"],\"extra\":"},
        {"a choice extended", article("\"a\"", "\"Newsletters\"", tags(3))},
        {"a choice cut short", article("\"a\"", "\"New\"", tags(3))},
        {"a choice in another spelling", article("\"a\"", "\"Ne\\u0077s\"", tags(3))},
        {"a choice of another case", article("\"a\"", "\"news\"", tags(3))},
        {"too few paragraphs", article("", "\"News\"", tags(3))},
        {"too many paragraphs", article("\"a\",\"b\",\"c\",\"d\"", "\"News\"", tags(3))},
        {"too few tags", article("\"a\"", "\"News\"", tags(2))},
        {"too many tags", article("\"a\"", "\"News\"", tags(6))},
        {"too many aliases", article("\"a\"", "\"News\"", tags(3, "\"1\",\"2\",\"3\",\"4\",\"5\",\"6\""))},
        {"a number for a string", "{\"paragraphs\":[1]"},
        {"a raw line break in a string", "{\"paragraphs\":[\"a\nb\"]"},
        {"an unknown escape", "{\"paragraphs\":[\"\\x\"]"},
        {"a short unicode escape", "{\"paragraphs\":[\"\\u12\"]"},
        {"a lone high surrogate", "{\"paragraphs\":[\"\\ud83d\"]"},
        {"a high surrogate before a plain escape", "{\"paragraphs\":[\"\\ud83d\\u0041\"]"},
        {"a lone low surrogate", "{\"paragraphs\":[\"\\ude00\"]"},
        {"an overlong UTF-8 form", "{\"paragraphs\":[\"\xC0\x80\"]"},
        {"a UTF-8 surrogate", "{\"paragraphs\":[\"\xED\xA0\x80\"]"},
        {"a code point past U+10FFFF", "{\"paragraphs\":[\"\xF4\x90\x80\x80\"]"},
        {"a stray continuation byte", "{\"paragraphs\":[\"\x80\"]"},
        {"an unfinished character", "{\"paragraphs\":[\"\xE6\x97\"]"},
    };
    for (const auto& [why, text] : cases) {
        const Reach got = reach(grammar, text);
        EXPECT_FALSE(got.accepted == text.size() && got.complete) << why;
        // Stricter than not being whole: some byte of the text itself has to be refused. A text
        // that the grammar followed to its end and merely left unfinished would fail here.
        EXPECT_LT(got.accepted, text.size()) << why;
    }
}

TEST(GuidedJsonGrammar, EveryAcceptedPrefixCanStillBeCompleted)
{
    // Each refused escape or character is refused at the first byte that rules it out, so a
    // prefix the grammar accepted never ends in a dead end: after "\u" of a low surrogate, or
    // the first byte of a character, some byte still follows.
    const GuidedJsonGrammar grammar(articleSchema());
    const std::vector<std::string> prefixes = {
        "{\"paragraphs\":[\"\\ud83d\\u",
        "{\"paragraphs\":[\"\\ud83d\\ud",
        "{\"paragraphs\":[\"\\ud8",
        "{\"paragraphs\":[\"\xF0",
        "{\"paragraphs\":[\"\xED",
        "{\"paragraphs\":[\"\xF4\x8F",
        "{\"paragraphs\":[\"a\"],\"category\":\"Ne",
        "{\"paragraphs\":[\"a\"],\"category\":\"\xC3",
    };
    for (const auto& prefix : prefixes) {
        auto state = grammar.start();
        ASSERT_TRUE(state.advance(prefix)) << prefix;
        int following = 0;
        for (int byte = 0; byte < 256; ++byte) {
            // Each of the 256 bytes is tried on a copy, because advancing changes the state and
            // the next byte has to start from the same prefix.
            auto next = state;
            following += next.advance(static_cast<std::uint8_t>(byte));
        }
        EXPECT_GT(following, 0) << prefix;
    }
}

TEST(GuidedJsonGrammar, SchemaEdgeShapes)
{
    struct Case {
        const char* why;
        Schema schema;
        std::vector<std::string> complete;
        std::vector<std::string> refused;
    };
    // The fifth value of a property marks it as optional: it may be left out but not set to null,
    // and the order still holds. Commas depend on what was really written, so a skipped first
    // member leaves none behind. createdAfter and createdBefore share the start "created", so both
    // have to stay possible until the next letter, and "created" alone is refused. A choice listed
    // twice behaves as one.
    const std::vector<Case> cases = {
        {"a bare string", Schema::string(), {"\"\"", "\"x\""}, {"x", "\"x\"\""}},
        {"an empty object", Schema::object("E", std::nullopt, {}), {"{}"}, {"{\"a\":1}", "{ }"}},
        {"an array without bounds",
         Schema::array(Schema::string(), std::nullopt, std::nullopt),
         {"[]", "[\"a\",\"b\",\"c\",\"d\",\"e\",\"f\"]"},
         {"[,]", "[\"a\",]"}},
        {"an array of exactly none", Schema::array(Schema::string(), 0, 0), {"[]"}, {"[\"a\"]"}},
        {"one choice", Schema::choice("C", std::nullopt, {"only", "only"}), {"\"only\""}, {"\"onl\"", "\"\""}},
        {"an empty choice", Schema::choice("C", std::nullopt, {"", "a"}), {"\"\"", "\"a\""}, {"\"b\""}},
        {"a Boolean", Schema::boolean(), {"true", "false"}, {"tru", "null", "\"true\"", "1"}},
        {"optional members around a required one",
         Schema::object("Q", std::nullopt,
                        {{"text", std::nullopt, Schema::string(), true},
                         {"tags", std::nullopt, Schema::array(Schema::string(), std::nullopt, std::nullopt)},
                         {"createdAfter", std::nullopt, Schema::string(), true},
                         {"createdBefore", std::nullopt, Schema::string(), true},
                         {"unreadOnly", std::nullopt, Schema::boolean()}}),
         {"{\"tags\":[],\"unreadOnly\":true}", "{\"text\":\"a\",\"tags\":[],\"unreadOnly\":false}",
          "{\"tags\":[],\"createdBefore\":\"b\",\"unreadOnly\":true}",
          "{\"tags\":[],\"createdAfter\":\"a\",\"createdBefore\":\"b\",\"unreadOnly\":true}"},
         {"{\"unreadOnly\":true}", "{\"tags\":[]}", "{\"tags\":[],\"unreadOnly\":true,\"text\":\"a\"}",
          "{\"text\":null,\"tags\":[],\"unreadOnly\":true}",
          "{\"tags\":[],\"createdBefore\":\"b\",\"createdAfter\":\"a\",\"unreadOnly\":true}",
          "{\"tags\":[],\"created\":\"a\",\"unreadOnly\":true}", "{\"tags\":[],,\"unreadOnly\":true}"}},
        {"only optional members",
         Schema::object("O", std::nullopt,
                        {{"a", std::nullopt, Schema::string(), true}, {"b", std::nullopt, Schema::boolean(), true}}),
         {"{}", "{\"a\":\"x\"}", "{\"b\":true}", "{\"a\":\"x\",\"b\":false}"},
         {"{,}", "{\"a\":\"x\",}", "{\"b\":true,\"a\":\"x\"}"}},
    };
    for (const auto& [why, schema, complete, refused] : cases) {
        // The braces matter: with parentheses this line would declare a function that takes a
        // GenerationSchema named schema.
        const GuidedJsonGrammar grammar{GenerationSchema(schema)};
        for (const auto& text : complete) {
            const Reach got = reach(grammar, text);
            EXPECT_TRUE(got.accepted == text.size() && got.complete) << why << ": " << text;
        }
        for (const auto& text : refused) {
            const Reach got = reach(grammar, text);
            // Looser than the refusals of the article schema: a text such as "tru" may be read to
            // its end, as long as the value is not whole there.
            EXPECT_FALSE(got.accepted == text.size() && got.complete) << why << ": " << text;
        }
    }
}

TEST(GuidedJsonGrammar, PlainStringTextAndLiterals)
{
    EXPECT_TRUE(GuidedJsonGrammar::isPlainStringText("hello world"));
    // JSON bars raw control characters only below 0x20, so 0x7F may stand in a string unescaped.
    EXPECT_TRUE(GuidedJsonGrammar::isPlainStringText("日本 😀\x7F"));
    EXPECT_FALSE(GuidedJsonGrammar::isPlainStringText("say \"hi"));
    EXPECT_FALSE(GuidedJsonGrammar::isPlainStringText("back\\slash"));
    EXPECT_FALSE(GuidedJsonGrammar::isPlainStringText("line\n"));
    EXPECT_FALSE(GuidedJsonGrammar::isPlainStringText("\xE6\x97"));  // half a character
    EXPECT_FALSE(GuidedJsonGrammar::isPlainStringText("\x97"));

    EXPECT_EQ(GuidedJsonGrammar::jsonStringLiteral("a\"b\\c\n\x01/é"), "\"a\\\"b\\\\c\\n\\u0001/é\"");
    EXPECT_EQ(nlohmann::json::parse(GuidedJsonGrammar::jsonStringLiteral("x\x1f\t\"")), "x\x1f\t\"");
}
