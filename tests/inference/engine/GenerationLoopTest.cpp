/*
 * Checks GenerationLoop, which turns a prompt into tokens, and GenerationTextStream, which turns
 * token ids into text as they arrive. The loop tests share one small model, loaded once for the
 * suite, while each test builds its own loops, so cache lengths and token counts start afresh.
 * Expected replies come from an earlier free run on the same model, not from fixed ids. The stream
 * tests need no model: they feed ids to simple tokenizers and compare the joined pieces with a
 * decode of the whole list.
 */
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/GenerationTextStream.h"
#include "inference/engine/Model.h"
#include "inference/engine/ThreadPool.h"
#include "platform/foundation/Error.h"

#include "ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellora {
namespace {

class GenerationLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new test::ScratchDirectory();
        const auto folder = test::toPath(scratch_->path()) / "model";
        fixtures::writeModelFixture(folder, test::tinyModel());
        // release() hands ownership to the raw static pointer, so TearDownTestSuite has to delete
        // it.
        model_ = Model::load(folder).release();
    }
    static void TearDownTestSuite()
    {
        // The model goes before the folder it was loaded from.
        delete model_;
        delete scratch_;
    }

    // Draws tokens until next() returns none. The loop is left finished, so a caller can still
    // examine its state and cache.
    static std::vector<std::int32_t> run(GenerationLoop& loop)
    {
        std::vector<std::int32_t> tokens;
        while (auto token = loop.next())
            tokens.push_back(*token);
        return tokens;
    }

    // Ten ids: letters are their byte values, 257 and 258 lie above the byte range. The cache
    // lengths and chunk ends expected below depend on this count.
    std::vector<std::int32_t> prompt_ = {257, 'h', 'e', 'l', 'l', 'o', 258, 257, 'a', '\n'};
    static test::ScratchDirectory* scratch_;
    static Model* model_;
};

test::ScratchDirectory* GenerationLoopTest::scratch_ = nullptr;
Model* GenerationLoopTest::model_ = nullptr;

TEST(GreedyTokenTest, PicksTheHighestLogitWithTiesToTheLowestId)
{
    const float nan = std::nanf("");
    struct Case {
        std::vector<float> logits;
        std::int32_t expected;
    };
    // NaN never beats a number, even when it comes first: {nan, -1, -1} gives 1. With nothing
    // above minus infinity, the answer falls back to id 0.
    const Case cases[] = {
        {{0.f, 3.f, 1.f}, 1},   {{2.f, 5.f, 5.f, 5.f}, 1},        {{7.f, 7.f}, 0},
        {{nan, -1.f, -1.f}, 1}, {{-INFINITY, -INFINITY, 0.f}, 2}, {{-INFINITY, nan}, 0},
        {{nan, nan}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GenerationLoop::greedyToken(c.logits.data(), c.logits.size()), c.expected);
}

TEST(GreedyTokenTest, LongVocabulariesAgreeWithAPlainScan)
{
    // Lengths around the vector width, the winner in the body and in the tail, ties in
    // different lanes, NaN everywhere else.
    const float nan = std::nanf("");
    ThreadPool pool(3);
    for (const std::size_t size : {15u, 16u, 17u, 33u, 1000u, 151936u}) {
        for (const std::size_t winner : {std::size_t{0}, size / 2, size - 1}) {
            std::vector<float> logits(size);
            // The filler stays at 9.99 or below, so 50 is the clear maximum.
            for (std::size_t i = 0; i < size; ++i)
                logits[i] = i % 5 == 3 ? nan : static_cast<float>((i * 7919) % 1000) / 100.f;
            // Set after the fill because the winner may fall on a NaN slot: 151936 / 2 = 75968,
            // and 75968 % 5 is 3.
            logits[winner] = 50.f;
            if (winner + 17 < size)
                logits[winner + 17] = 50.f;  // a tie further on, in another lane
            EXPECT_EQ(GenerationLoop::greedyToken(logits.data(), size), static_cast<std::int32_t>(winner))
                << size << " " << winner;
            EXPECT_EQ(GenerationLoop::greedyToken(logits.data(), size, pool), static_cast<std::int32_t>(winner))
                << size << " " << winner << " on the pool";
        }
    }
    // Whole stretches of NaN, before the winner and everywhere.
    std::vector<float> logits(20000, nan);
    EXPECT_EQ(GenerationLoop::greedyToken(logits.data(), logits.size(), pool), 0);
    // A negative winner far from the start catches a scan that begins from a best value of 0 or
    // keeps id 0 after the NaN stretch.
    logits[12345] = -3.f;
    logits[19999] = -3.f;
    EXPECT_EQ(GenerationLoop::greedyToken(logits.data(), logits.size()), 12345);
    EXPECT_EQ(GenerationLoop::greedyToken(logits.data(), logits.size(), pool), 12345);
}

TEST_F(GenerationLoopTest, GreedyDecodingIsDeterministicAndIndependentOfThePrefillStep)
{
    GenerationParameters parameters;
    parameters.maxTokens = 12;
    GenerationLoop first(*model_, prompt_, {}, parameters);
    const auto tokens = run(first);
    ASSERT_EQ(tokens.size(), 12u);
    GenerationLoop again(*model_, prompt_, {}, parameters);
    EXPECT_EQ(run(again), tokens);
    // Ten prompt ids in steps of 3 end with a step of a single id; the split must not change the
    // reply.
    parameters.prefillStepSize = 3;
    GenerationLoop chunked(*model_, prompt_, {}, parameters);
    EXPECT_EQ(run(chunked), tokens);
}

TEST_F(GenerationLoopTest, StopsBeforeAnEndTokenWithoutReturningIt)
{
    GenerationParameters parameters;
    parameters.maxTokens = 12;
    GenerationLoop free(*model_, prompt_, {}, parameters);
    const auto tokens = run(free);
    const std::int32_t end = tokens[4];
    // The chosen id may already occur before index 4. For 9 5 5 7 5 the end token is 5 and the
    // reply must stop after the 9.
    const auto firstEnd = std::find(tokens.begin(), tokens.end(), end) - tokens.begin();

    GenerationLoop stopping(*model_, prompt_, {end}, parameters);
    const auto stopped = run(stopping);
    EXPECT_EQ(stopped, std::vector<std::int32_t>(tokens.begin(), tokens.begin() + firstEnd));
    EXPECT_TRUE(stopping.finished());
    EXPECT_FALSE(stopping.next().has_value());
}

TEST_F(GenerationLoopTest, StopsAtTheTokenCapWhichNeverExceeds1024)
{
    GenerationParameters parameters;
    parameters.maxTokens = 5;
    // No end tokens are given, so only the cap can end the run.
    GenerationLoop capped(*model_, prompt_, {}, parameters);
    EXPECT_EQ(run(capped).size(), 5u);
    // Ten prompt ids plus four of the five returned tokens make 14.
    EXPECT_EQ(capped.cache().length(), prompt_.size() + 4);  // the last token is never run

    parameters.maxTokens = 5000;
    GenerationLoop clamped(*model_, prompt_, {}, parameters);
    EXPECT_EQ(run(clamped).size(), 1024u);
}

TEST_F(GenerationLoopTest, PrefillRunsInStepsAndAStopEndsItWithinOneStep)
{
    GenerationParameters parameters;
    parameters.prefillStepSize = 4;
    GenerationLoop loop(*model_, prompt_, {}, parameters);
    std::vector<std::size_t> chunks;
    std::stop_source stop;
    loop.setChunkObserver([&](std::size_t prefilled) {
        chunks.push_back(prefilled);
        stop.request_stop();  // arrives while the first chunk is running
    });
    EXPECT_THROW(loop.prefill(stop.get_token()), CancellationError);
    EXPECT_EQ(chunks, std::vector<std::size_t>{4});
    EXPECT_EQ(loop.cache().length(), 4u);

    // The second prefill resumes from the 4 ids already cached instead of starting over: it
    // reports 8, then 10 after a last chunk of 2.
    loop.setChunkObserver([&](std::size_t prefilled) { chunks.push_back(prefilled); });
    loop.prefill({});
    EXPECT_EQ(chunks, (std::vector<std::size_t>{4, 8, 10}));
}

TEST_F(GenerationLoopTest, AnEmptyPromptOrAnIdOutsideTheVocabularyFails)
{
    // An empty prompt is refused by the constructor, but an id outside the vocabulary only when
    // the loop runs.
    EXPECT_THROW(GenerationLoop(*model_, {}, {}), Error);
    GenerationLoop loop(*model_, {1, 5000}, {});
    EXPECT_THROW(loop.next(), Error);
}

TEST(GenerationTextStreamTest, HoldsBackPartialCharactersUntilTheyComplete)
{
    test::ByteTextTokenizer tokenizer;
    GenerationTextStream stream(tokenizer);
    // "é" is C3 A9, "日" is E6 97 A5.
    EXPECT_EQ(stream.append('a'), "a");
    EXPECT_EQ(stream.append(0xC3), "");
    EXPECT_EQ(stream.append(0xA9), "\xC3\xA9");
    EXPECT_EQ(stream.append(0xE6), "");
    EXPECT_EQ(stream.append(0x97), "");
    EXPECT_EQ(stream.append(0xA5), "\xE6\x97\xA5");
    EXPECT_EQ(stream.append(300), "[300]");
    EXPECT_EQ(stream.append(0xF0), "");
    EXPECT_EQ(stream.finish(), "\xF0");  // a cut character is still delivered at the end
}

// Word ids that decode to " w<id>", with the leading space of the whole text stripped (as
// Metaspace-style decoders do); byte ids as in ByteTextTokenizer. Records the longest decode.
class StrippingTokenizer : public test::ByteTextTokenizer {
public:
    std::string decode(const std::vector<std::int32_t>& ids) const override
    {
        longest = std::max(longest, ids.size());
        std::string text;
        for (std::int32_t id : ids) {
            if (id >= 1000)
                text += " w" + std::to_string(id);
            else
                text += ByteTextTokenizer::decode({id});
        }
        // Only the first space of the whole text is dropped, so ids decoded alone lose their
        // separator: {1001} gives "w1001", while {1000, 1001} gives "w1000 w1001". A stream must
        // therefore decode an id along with some before it.
        return !text.empty() && text[0] == ' ' ? text.substr(1) : text;
    }
    // Mutable because decode() is const.
    mutable std::size_t longest = 0;
};

TEST(GenerationTextStreamTest, ALongReplyDecodesOnlyARecentWindowAndLosesNothing)
{
    StrippingTokenizer tokenizer;
    GenerationTextStream stream(tokenizer);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 2000; ++i) {
        ids.push_back(1000 + i);
        if (i % 7 == 3) {  // a character split over two ids now and then: "é"
            ids.push_back(0xC3);
            ids.push_back(0xA9);
        }
    }
    std::string streamed;
    for (std::int32_t id : ids)
        streamed += stream.append(id);
    streamed += stream.finish();
    tokenizer.longest = 0;
    EXPECT_EQ(streamed, tokenizer.decode(ids));
    // Each id re-decoded only a few neighbours (a full decode each time is quadratic).
    StrippingTokenizer counting;
    // A fresh tokenizer is needed, since the full decode above raised the other one's longest to
    // all 2572 ids.
    GenerationTextStream second(counting);
    for (std::int32_t id : ids)
        second.append(id);
    EXPECT_LE(counting.longest, 8u);
}

TEST(GenerationTextStreamTest, RecognisesIncompleteEndings)
{
    struct Case {
        std::string text;
        bool incomplete;
    };
    // A lead byte sets the length: E6 needs three bytes and F0 four. The last case is valid UTF-8,
    // but it is U+FFFD, which decoders emit for a partial character, so it also counts as
    // incomplete.
    const Case cases[] = {
        {"", false},
        {"abc", false},
        {"a\xC3", true},
        {"a\xC3\xA9", false},
        {"\xE6\x97", true},
        {"\xF0\x9F\x98", true},
        {"\xF0\x9F\x98\x80", false},
        {"x\xEF\xBF\xBD", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GenerationTextStream::endsIncomplete(c.text), c.incomplete) << c.text;
}

}  // namespace
}  // namespace pellora
