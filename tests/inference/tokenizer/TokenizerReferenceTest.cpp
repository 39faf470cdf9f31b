// The tokenizer on the real qwen3, llama3 and llama2 tokenizer files, against the reference
// library's ids and decodes frozen in reference/real-tokenizers.json
// (tools/tokenizer-reference/expected-ids.js writes it).

#include "inference/tokenizer/Tokenizer.h"

#include "tests/fixtures/inference/TokenizerTestSupport.h"

#include <gtest/gtest.h>

#include <map>

using pellora::Tokenizer;

namespace {

const nlohmann::json& reference()
{
    static const nlohmann::json document = pellora::test::readJsonFile(
        std::filesystem::path(PELLORA_TEST_SOURCE_DIR) / "tests/inference/tokenizer/reference/real-tokenizers.json");
    return document;
}

std::vector<std::string> familyNames()
{
    std::vector<std::string> names;
    for (const auto& [name, family] : reference()["tokenizers"].items())
        names.push_back(name);
    return names;
}

// The loaded tokenizer of a family, or a failure that says how to install its files.
std::shared_ptr<const Tokenizer> load(const std::string& family)
{
    static std::map<std::string, std::shared_ptr<const Tokenizer>> loaded;
    if (const auto found = loaded.find(family); found != loaded.end())
        return found->second;
    const std::string package = reference()["tokenizers"][family]["package"];
    if (const auto missing = pellora::test::missingRealTokenizer(package); !missing.empty()) {
        ADD_FAILURE() << missing;
        return nullptr;
    }
    return loaded[family] = Tokenizer::load(pellora::test::realTokenizerFolder(package));
}

using Ids = std::vector<std::int32_t>;

struct Case {
    std::string group, text;
    Ids plain, added, bos;
    std::string decoded, skipped;
};

// The frozen expectations of one family with every left-out entry filled in from its fallback.
std::vector<Case> casesOf(const std::string& family)
{
    const auto& texts = reference()["texts"];
    const auto& entry = reference()["tokenizers"][family];
    Ids prefix, suffix;
    if (entry["bosAround"].is_object()) {
        prefix = entry["bosAround"]["prefix"].get<Ids>();
        suffix = entry["bosAround"]["suffix"].get<Ids>();
    }
    std::vector<Case> cases;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& expected = entry["cases"][i];
        Case c{texts[i][0], texts[i][1], expected["plain"], {}, {}, {}, {}};
        c.added = expected.contains("added") ? expected["added"].get<Ids>() : c.plain;
        if (expected.contains("bos")) {
            c.bos = expected["bos"].get<Ids>();
        } else {
            c.bos = prefix;
            c.bos.insert(c.bos.end(), c.added.begin(), c.added.end());
            c.bos.insert(c.bos.end(), suffix.begin(), suffix.end());
        }
        c.decoded = expected.contains("decoded") ? expected["decoded"].get<std::string>() : c.text;
        c.skipped = expected.contains("skipped") ? expected["skipped"].get<std::string>() : c.decoded;
        cases.push_back(std::move(c));
    }
    return cases;
}

// Normalisation and the split patterns follow ICU 72's tables (Unicode 15.0); the reference's
// normalisation tables are older and its regex tables newer. Rare characters added in between
// tokenise differently; these are our ids for them, in every mode.
struct KnownDifference {
    const char* family;
    const char* text;
    Ids ours;
    const char* why;
};
const KnownDifference unicodeVersionDifferences[] = {
    // NFC puts U+1AC3 (Unicode 14, combining class 220) before U+0307 (230); the reference's
    // tables lack U+1AC3 and keep the order: {12, 136, 229, 157, 104, 225}.
    {"qwen3", "-\xcc\x87\xe1\xab\x83", {12, 157, 104, 225, 136, 229}, "NFC of a newer combining mark"},
    // U+10D40 (a Unicode 16 digit) is unassigned for ICU 72, so it is no \p{N} and joins the
    // space before it. The reference: {220, 172, 238, 113, 222}.
    {"llama3", " \xf0\x90\xb5\x80", {109697, 238, 113, 222}, "a Unicode 16 digit"},
};

const KnownDifference* knownDifference(const std::string& family, const std::string& text)
{
    for (const auto& known : unicodeVersionDifferences)
        if (family == known.family && text == known.text)
            return &known;
    return nullptr;
}

std::string label(const std::string& family, const Case& c, std::size_t index)
{
    std::string shown = c.text.substr(0, 60);
    return family + " #" + std::to_string(index) + " (" + c.group + ") \"" + shown + (c.text.size() > 60 ? "…" : "")
        + "\"";
}

}  // namespace

TEST(TokenizerReferenceTest, IdsMatchTheReferenceInEveryMode)
{
    for (const auto& family : familyNames()) {
        const auto tokenizer = load(family);
        ASSERT_TRUE(tokenizer);
        const auto cases = casesOf(family);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            if (knownDifference(family, c.text))
                continue;
            EXPECT_EQ(tokenizer->encode(c.text), c.plain) << label(family, c, i) << " plain";
            EXPECT_EQ(tokenizer->encode(c.text, {.recogniseAddedTokens = true}), c.added)
                << label(family, c, i) << " added tokens";
            EXPECT_EQ(tokenizer->encode(c.text, {.addSpecialTokens = true, .recogniseAddedTokens = true}), c.bos)
                << label(family, c, i) << " with BOS";
        }
    }
}

TEST(TokenizerReferenceTest, DecodesAndRoundTripsMatchTheReference)
{
    for (const auto& family : familyNames()) {
        const auto tokenizer = load(family);
        ASSERT_TRUE(tokenizer);
        const auto cases = casesOf(family);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            EXPECT_EQ(tokenizer->decode(c.plain), c.decoded) << label(family, c, i);
            EXPECT_EQ(tokenizer->decode(c.added, true), c.skipped) << label(family, c, i) << " skipping special";
            // Through our own ids: the text comes back as the reference gives it back (NFC for
            // qwen3), except where our Unicode tables are older.
            if (!knownDifference(family, c.text)) {
                EXPECT_EQ(tokenizer->decode(tokenizer->encode(c.text)), c.decoded)
                    << label(family, c, i) << " round trip";
            }
        }
    }
}

TEST(TokenizerReferenceTest, NewerUnicodeCharactersDifferAsDocumented)
{
    for (const auto& known : unicodeVersionDifferences) {
        const auto tokenizer = load(known.family);
        ASSERT_TRUE(tokenizer);
        const auto cases = casesOf(known.family);
        const auto found
            = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.text == known.text; });
        ASSERT_NE(found, cases.end()) << known.why << ": the corpus lost the text";
        for (const bool recognise : {false, true})
            EXPECT_EQ(tokenizer->encode(known.text, {.recogniseAddedTokens = recognise}), known.ours) << known.why;
        // Should a newer ICU agree with the reference, this entry has done its job: remove it.
        EXPECT_NE(found->plain, known.ours) << known.why << " now matches the reference";
        // Decoding is bytes only and agrees all the same.
        EXPECT_EQ(tokenizer->decode(found->plain), found->decoded) << known.why;
    }
}

TEST(TokenizerReferenceTest, ByteRunsDecodeAsTheReferenceExceptInvalidFallbackBytes)
{
    // Byte-fallback decoding (llama2) keeps the valid bytes of a run and gives one U+FFFD per
    // invalid sequence, as the byte-level decoders do; the reference turns every byte of such a
    // run into U+FFFD ([<0x46>, <0xF9>]: "F\uFFFD" here, "\uFFFD\uFFFD" there). The stream decoder
    // relies on the valid bytes coming through.
    const std::map<Ids, std::string> llama2Ours = {
        {{73, 252}, "F\xef\xbf\xbd"},
        {{230, 132}, "\xef\xbf\xbd"},
        {{198, 43}, "\xef\xbf\xbd("},
        {{243, 162, 155}, "\xef\xbf\xbd"},
        {{68, 131, 69},
         "A\xef\xbf\xbd"
         "B"},
    };
    for (const auto& family : familyNames()) {
        const auto tokenizer = load(family);
        ASSERT_TRUE(tokenizer);
        for (const auto& entry : reference()["tokenizers"][family]["decodes"]) {
            const Ids ids = entry["ids"];
            const std::string theirs = entry["decoded"];
            const auto known = family == "llama2" ? llama2Ours.find(ids) : llama2Ours.end();
            if (known == llama2Ours.end()) {
                EXPECT_EQ(tokenizer->decode(ids), theirs) << family << " " << ::testing::PrintToString(ids);
            } else {
                EXPECT_EQ(tokenizer->decode(ids), known->second) << family << " " << ::testing::PrintToString(ids);
                EXPECT_NE(theirs, known->second) << "the reference now agrees on " << ::testing::PrintToString(ids);
            }
        }
    }
}

TEST(TokenizerReferenceTest, CleanUpOfTokenizationSpacesStaysOff)
{
    // llama3's tokenizer_config.json asks for it; the reply must still come back verbatim.
    const auto tokenizer = load("llama3");
    ASSERT_TRUE(tokenizer);
    const std::string text = "Hello , world ! Is it ? They 're here . I 'm not ; it 's n't";
    EXPECT_EQ(tokenizer->decode(tokenizer->encode(text)), text);
}

TEST(TokenizerReferenceTest, MessageContentNeverMatchesAddedTokens)
{
    // Rendering and then encoding the whole string, the reference's usual path, would turn these
    // into tokens; content is always plain text here, non-special added tokens such as <think>
    // included.
    struct Case {
        const char* family;
        std::vector<const char*> tokens;  // added tokens the content spells out
        std::size_t templateStarts;       // first token of each turn the template writes
    };
    const Case cases[] = {
        {"qwen3", {"<think>", "</think>", "<|im_start|>", "<|im_end|>", "<tool_call>"}, 3},
        {"llama3", {"<|start_header_id|>", "<|eot_id|>", "<|begin_of_text|>"}, 3},
    };
    for (const auto& c : cases) {
        const auto tokenizer = load(c.family);
        ASSERT_TRUE(tokenizer);
        std::string content = "Before";
        for (const char* token : c.tokens)
            content += std::string(" ") + token + "x";
        const std::vector<pellora::ChatMessage> messages = {{"system", "Summarise."}, {"user", content}};
        const auto ids = tokenizer->applyChatTemplate(messages, true, {{"enable_thinking", false}});
        std::string rendered;
        for (const auto& segment : tokenizer->renderChat(messages, true, {{"enable_thinking", false}}))
            rendered += segment.text;
        const auto whole = tokenizer->encode(rendered, {.recogniseAddedTokens = true});
        for (const char* token : c.tokens) {
            const auto id = *tokenizer->tokenToId(token);
            const auto inContent = std::count(whole.begin(), whole.end(), id) - std::count(ids.begin(), ids.end(), id);
            EXPECT_EQ(inContent, 1) << c.family << ": " << token << " in the content became a token";
        }
        const auto start
            = *tokenizer->tokenToId(std::string(c.family) == "qwen3" ? "<|im_start|>" : "<|start_header_id|>");
        EXPECT_EQ(static_cast<std::size_t>(std::count(ids.begin(), ids.end(), start)), c.templateStarts) << c.family;
        EXPECT_NE(tokenizer->decode(ids).find(content), std::string::npos) << c.family;
    }
}
