#include "inference/systemmodel/VocabularyIndex.h"

#include "inference/tokenizer/Tokenizer.h"

#include "SchemaCheck.h"
#include "tests/fixtures/inference/TokenizerTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <set>

using namespace pellora;
using Schema = DynamicGenerationSchema;

namespace {

GenerationSchema choiceSchema(const std::vector<QString>& choices)
{
    return GenerationSchema(
        Schema::object("R", std::nullopt,
                       {{"category", std::nullopt, Schema::choice("Category", std::nullopt, choices)},
                        {"notes", std::nullopt, Schema::array(Schema::string(), 1, 2)}}));
}

// Every byte (as byte-level and byte-fallback vocabularies have), then tokens that split the
// choices every way: whole, in parts and across the quotes; half characters; escapes; and ids
// without bytes.
std::vector<std::string> handmadeVocabulary()
{
    std::vector<std::string> bytes = {""};  // id 0: a special token
    for (int c = 0; c < 256; ++c)
        bytes.push_back(std::string(1, static_cast<char>(c)));
    for (const char* piece : {"News",
                              "New",
                              "sletter",
                              "letter",
                              "\"News\"",
                              "\"Newsletter\",",
                              "Ne",
                              "ws\"",
                              "{\"category\":\"",
                              "\",\"notes\":[\"",
                              "\"]}",
                              "\",\"",
                              "日本",
                              "\xE6",
                              "\x97",
                              "\xA5",
                              "\xE6\x97\xA5",
                              "本\"",
                              "\\u",
                              "d83d",
                              "\\ude00",
                              "\\n",
                              " the",
                              "\"Ünï\"",
                              "\xC3",
                              "\x9C",
                              "Ünï",
                              "\xC3\x9Cn",
                              "",
                              "}"})
        bytes.push_back(piece);
    return bytes;
}

std::set<std::int32_t> bruteForce(const VocabularyIndex& index, const GuidedJsonGrammar::State& state)
{
    std::set<std::int32_t> allowed;
    for (std::size_t id = 0; id < index.vocabularySize(); ++id) {
        const std::string& bytes = index.tokenBytes(static_cast<std::int32_t>(id));
        auto next = state;
        if (!bytes.empty() && next.advance(bytes))
            allowed.insert(static_cast<std::int32_t>(id));
    }
    return allowed;
}

// Random walks through the grammar, each step a random allowed token (or the best under random
// logits): at every step the mask is exactly the tokens whose bytes keep a valid prefix, it is
// never empty before the value is whole, and every finished walk is a value of the schema.
void walkRandomly(const VocabularyIndex& index, const GenerationSchema& schema, const nlohmann::json& handSchema,
                  int walks, std::set<std::string>* chosenCategories = nullptr)
{
    const GuidedJsonGrammar grammar(schema);
    std::mt19937 random(7);
    std::vector<float> logits(index.vocabularySize());
    for (int walk = 0; walk < walks; ++walk) {
        auto state = grammar.start();
        std::string text;
        for (int step = 0; step < 400 && !state.isComplete(); ++step) {
            const auto allowed = index.allowedTokens(state);
            const auto expected = bruteForce(index, state);
            ASSERT_EQ(std::set<std::int32_t>(allowed.begin(), allowed.end()), expected) << text;
            ASSERT_FALSE(allowed.empty()) << text;
            std::int32_t token;
            if (walk % 2) {
                for (auto& logit : logits)
                    logit = std::uniform_real_distribution<float>(-1, 1)(random);
                logits[static_cast<std::size_t>(allowed.front())] = NAN;  // never taken
                token = *index.bestAllowed(state, logits.data());
                for (const auto id : allowed) {
                    if (id != allowed.front()) {
                        ASSERT_LE(logits[static_cast<std::size_t>(id)], logits[static_cast<std::size_t>(token)]);
                    }
                }
            } else {
                // Closing quotes now and then, so that strings end.
                std::vector<std::int32_t> closing;
                for (const auto id : allowed)
                    if (index.tokenBytes(id).find('"') != std::string::npos)
                        closing.push_back(id);
                const auto& pool = !closing.empty() && random() % 3 == 0 ? closing : allowed;
                token = pool[random() % pool.size()];
            }
            ASSERT_TRUE(state.advance(index.tokenBytes(token)));
            text += index.tokenBytes(token);
        }
        if (!state.isComplete())
            continue;
        const auto value = nlohmann::json::parse(text);
        EXPECT_EQ(test::schemaMismatch(value, handSchema), "") << text;
        EXPECT_TRUE(index.allowedTokens(state).empty());
        if (chosenCategories)
            chosenCategories->insert(value["category"].get<std::string>());
    }
}

nlohmann::json handChoiceSchema(const std::vector<std::string>& choices)
{
    return {{"type", "object"},
            {"properties",
             {{"category", {{"type", "string"}, {"enum", choices}}},
              {"notes", {{"type", "array"}, {"items", {{"type", "string"}}}, {"minItems", 1}, {"maxItems", 2}}}}},
            {"required", {"category", "notes"}},
            {"additionalProperties", false}};
}

}  // namespace

TEST(VocabularyIndex, MaskIsExactlyTheTokensThatKeepTheValueValid)
{
    const VocabularyIndex index(handmadeVocabulary());
    const std::vector<std::string> choices = {"News", "Newsletter", "Ünï", "日本"};
    std::set<std::string> chosen;
    walkRandomly(index, choiceSchema({"News", "Newsletter", "Ünï", "日本"}), handChoiceSchema(choices), 60, &chosen);
    EXPECT_EQ(chosen, std::set<std::string>(choices.begin(), choices.end()));
}

TEST(VocabularyIndex, TokensThatNeverFitCostNothing)
{
    const VocabularyIndex index(handmadeVocabulary());
    const GuidedJsonGrammar grammar(choiceSchema({"News"}));
    auto state = grammar.start();
    ASSERT_TRUE(state.advance("{\"category\":\"News\",\"notes\":[\"x"));
    const auto allowed = index.allowedTokens(state);
    // Ids without bytes and the control byte are never offered.
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), 0), 0);
    for (const auto id : allowed)
        EXPECT_NE(index.tokenBytes(id), "\x01");  // raw control bytes never fit in a string
    EXPECT_TRUE(state.isInPlainStringText());
    EXPECT_TRUE(index.hasEveryByte());
}

TEST(VocabularyIndex, ChoicesAnyTokenizerSplitOnARealVocabulary)
{
    // The byte-level tokenizers of the fixtures: choices that are one token, several, and text
    // its merges never made (spelled byte by byte), among them choices that share a prefix.
    for (const char* family : {"qwen2", "llama3", "sentencepiece"}) {
        SCOPED_TRACE(family);
        const auto tokenizer = Tokenizer::load(test::tokenizerFixture(family));
        const VocabularyIndex index(*tokenizer, tokenizer->vocabularySize());
        std::vector<std::string> choices = {"News", "Newsletter", "the", "zqxj \"quoted\"", "日本語", "🦊"};
        std::vector<QString> qchoices;
        for (const auto& choice : choices)
            qchoices.push_back(QString::fromStdString(choice));
        std::set<std::string> chosen;
        walkRandomly(index, choiceSchema(qchoices), handChoiceSchema(choices), 40, &chosen);
        EXPECT_GE(chosen.size(), 4u);
    }
}

TEST(VocabularyIndex, TokenBytesAreTheirTextInsideAReply)
{
    // A word-marked token keeps its space inside a reply; a byte token is its byte.
    const auto tokenizer = Tokenizer::load(test::tokenizerFixture("sentencepiece"));
    const VocabularyIndex index(*tokenizer, tokenizer->vocabularySize());
    const auto ids = tokenizer->encode("hello world");
    std::string joined;
    for (const auto id : ids)
        joined += index.tokenBytes(id);
    EXPECT_EQ(joined, " hello world");
    if (const auto byte = tokenizer->tokenToId("<0x41>")) {
        EXPECT_EQ(index.tokenBytes(*byte), "A");
    }
    for (const auto id : tokenizer->eosTokenIds())
        EXPECT_EQ(index.tokenBytes(id), "");
    EXPECT_GT(index.memoryBytes(), 0u);
}
