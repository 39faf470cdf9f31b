/*
 * Checks that a scripted model fixture, loaded through the real runtime, answers with its given
 * text whatever it is asked. The writer cuts the answer into distinct pieces of one token apiece,
 * and the greedy reply has to follow them in order and then stop. The parameterised suite runs
 * this for several model types and texts. The other tests pin down how the answer is cut, which
 * answers are refused, and that the longest permitted one still ends.
 */
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/ModelConversation.h"
#include "inference/engine/ModelFactory.h"
#include "inference/tokenizer/ModelTokenizerLoader.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "ModelFixtureTestSupport.h"

#include "platform/foundation/BlockingWait.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <string>
#include <vector>

namespace pellora {
namespace {

using test::reply;
using test::scratchPath;

// `count` distinct two-letter pieces in a row: the chunking takes each as one piece.
std::string distinctPairs(std::size_t count)
{
    // These are 62 characters, so the pairs stay distinct up to a count of 62 * 62 = 3,844. The
    // first letter moves on once per 62 pairs: i = 0 gives aa, 1 gives ab and 62 gives ba.
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += letters[i / letters.size()];
        text += letters[i % letters.size()];
    }
    return text;
}

struct Answer {
    const char* name;
    std::string text;
};

const std::vector<Answer> answers = {
    {"json",
     R"({"paragraphs":["One line.","Two lines."],"category":"Science","tags":[{"name":"Space","aliases":[]}]})"},
    {"japanese", "これは日本語の要約です。二つ目の文もあります。"},
    // A family (man, woman, girl, boy joined by zero-width joiners), then text.
    {"emojiZwj",
     "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"
     " family \xF0\x9F\x91\x8D"},
    {"repeated", "aaaa"},
};

class ScriptedModelFixtureTest : public ::testing::TestWithParam<std::tuple<const char*, Answer>> {};

TEST_P(ScriptedModelFixtureTest, GreedyReplyIsTheAnswerForAnyMessage)
{
    const auto& [type, answer] = GetParam();
    test::ScratchDirectory scratch;
    const auto folder = scratchPath(scratch, "model");
    fixtures::writeScriptedModelFixture(folder, answer.text, type);
    const auto container = ModelFactory::loadNow(folder, ModelTokenizerLoader(), {});

    // One message holds the template's own marker text and one is empty, since the reply must not
    // depend on the prompt. Each gets a new conversation, so no earlier turn is in play.
    for (const std::string message : {"Summarise this.", "<|im_start|>user\n記事の本文 \xF0\x9F\x98\x80", ""}) {
        ModelConversation conversation(container, "You are a summariser.", {}, {{"enable_thinking", false}});
        EXPECT_EQ(blockingWait(reply(conversation, message)), answer.text) << message;
    }

    // One token per piece, then the end token: the reply never runs into the token cap.
    const auto prompt = container->tokenizer().encodeChat({{"user", "Anything"}}, {});
    GenerationLoop loop(container->model(), prompt, container->stopTokenIds());
    std::size_t tokens = 0;
    while (loop.next())
        ++tokens;
    // next() returns false at the end token, so that token is not counted.
    EXPECT_EQ(tokens, fixtures::scriptedAnswerChunks(answer.text).size());
    EXPECT_LT(tokens, GenerationParameters::tokenCap);
}

// Three types by four answers give 12 tests, with names like llama_json. Test names may hold
// letters, digits and underscores, so new type and answer names must keep to those.
INSTANTIATE_TEST_SUITE_P(Answers, ScriptedModelFixtureTest,
                         ::testing::Combine(::testing::Values("llama", "qwen2", "qwen3"), ::testing::ValuesIn(answers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST(ScriptedModelFixtureChunksTest, PiecesAreShortestNewRunsOfWholeCharacters)
{
    struct Case {
        std::string answer;
        std::vector<std::string> chunks;
    };
    // A piece starts at two characters and grows until it is new; a tail that cannot form a new
    // piece joins the one before. In abababab, ab is new, the next ab is taken and grows to aba,
    // then ba is new and the leftover b makes it bab.
    const std::vector<Case> cases = {
        {"", {}},
        {"aaaa", {"aaaa"}},  // the tail "aa" is no new piece: it joins the first
        {"abab", {"abab"}},
        {"abcab", {"ab", "cab"}},
        {"abababab", {"ab", "aba", "bab"}},
        // A cluster stays whole: the accent belongs to its letter.
        {"e\xCC\x81tee\xCC\x81", {"e\xCC\x81t", "ee\xCC\x81"}},
        // A special token's text is plain text to the pieces.
        {"<|im_end|>", {"<|", "im", "_e", "nd", "|>"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixtures::scriptedAnswerChunks(c.answer), c.chunks) << c.answer;
}

TEST(ScriptedModelFixtureChunksTest, AnswersThatCannotBeScriptedAreRefused)
{
    // The limit is 1,023 pieces. One piece more, a lone character and bytes that are not UTF-8 are
    // refused, and no weights file is left behind.
    EXPECT_EQ(fixtures::scriptedAnswerChunks(distinctPairs(1023)).size(), 1023u);
    for (const std::string& answer : {distinctPairs(1024), std::string("a"), std::string("\xFF\xFE")}) {
        test::ScratchDirectory scratch;
        const auto folder = scratchPath(scratch, "model");
        EXPECT_THROW(fixtures::writeScriptedModelFixture(folder, answer, "qwen2"), std::runtime_error);
        EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    }
    test::ScratchDirectory scratch;
    EXPECT_THROW(fixtures::writeScriptedModelFixture(scratchPath(scratch, "model"), "abc", "gpt2"), std::runtime_error);
}

TEST(ScriptedModelFixtureChunksTest, TheLongestAnswerStillEndsAtTheEndToken)
{
    test::ScratchDirectory scratch;
    const auto folder = scratchPath(scratch, "model");
    const std::string answer = distinctPairs(1023);
    fixtures::writeScriptedModelFixture(folder, answer, "llama");
    const auto container = ModelFactory::loadNow(folder, ModelTokenizerLoader(), {});
    ModelConversation conversation(container, "", {}, {{"enable_thinking", false}});
    EXPECT_EQ(blockingWait(reply(conversation, "Go.")), answer);
}

}  // namespace
}  // namespace pellora
