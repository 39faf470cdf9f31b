/*
 * Pushes token ids one at a time through TokenizerStreamDecoder and compares the joined pieces
 * with what Tokenizer::decode gives for the whole list. A push returns the text that is complete
 * so far, which may be empty while a character still lacks bytes, and finish, called after the
 * last push, returns what is left. The tests cover characters split across tokens, a stream that
 * ends inside one, special tokens, and bytes that form no character.
 */
#include "inference/tokenizer/TokenizerStreamDecoder.h"

#include "inference/tokenizer/ByteLevelAlphabet.h"
#include "inference/tokenizer/Tokenizer.h"
#include "tests/fixtures/inference/TokenizerTestSupport.h"

#include <gtest/gtest.h>

using pellora::Tokenizer;
using pellora::TokenizerStreamDecoder;

namespace {

// Walks the text character by character, taking the length from the lead byte and checking that
// the bytes after it are continuation bytes (10xxxxxx). An empty string passes, so a push that
// holds everything back does too.
bool isWellFormed(const std::string& text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        // 0xE3 gives 3, for example. Bytes 0x80 to 0xC1 give 0 and are refused: they are
        // continuation bytes or the leads of overlong two-byte forms.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        // Must come before the loop below, which would otherwise read past the end when the last
        // character is cut short.
        if (length == 0 || pos + length > text.size())
            return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80)
                return false;
        pos += length;
    }
    return true;
}

}  // namespace

TEST(TokenizerStreamDecoderTest, HoldsBackCharactersSplitAcrossTokens)
{
    // U+9B31 and the emoji are outside every fixture vocabulary: they arrive one byte per token.
    const std::string text = "The library 鬱 opens 😀 in March, 図書館は新しい。 It's done";
    for (const char* family : {"llama3", "qwen2", "qwen3", "sentencepiece"}) {
        const auto tokenizer = Tokenizer::load(pellora::test::tokenizerFixture(family));
        const auto ids = tokenizer->encode(text, {.addSpecialTokens = true});
        TokenizerStreamDecoder stream(*tokenizer);
        std::string streamed;
        int heldBack = 0;
        for (const auto id : ids) {
            const std::string piece = stream.push(id);
            EXPECT_TRUE(isWellFormed(piece)) << family;
            EXPECT_EQ(piece.find("\xEF\xBF\xBD"), std::string::npos)
                << family << ": a replacement character was streamed";
            heldBack += piece.empty();
            streamed += piece;
        }
        streamed += stream.finish();
        // Decoding skips special tokens here because addSpecialTokens may have put a BOS in front,
        // which the stream leaves out as well.
        EXPECT_EQ(streamed, tokenizer->decode(ids, true)) << family;
        EXPECT_EQ(streamed, text) << family;
        // The three-byte U+9B31 holds back two pushes and the four-byte emoji three, hence 5.
        EXPECT_GE(heldBack, 5) << family << ": the four-byte emoji alone holds back three tokens";
    }
}

TEST(TokenizerStreamDecoderTest, FinishFlushesAnUnfinishedCharacter)
{
    const auto tokenizer = Tokenizer::load(pellora::test::tokenizerFixture("qwen2"));
    auto ids = tokenizer->encode("ok 😀");
    ids.pop_back();  // the stream ends after three of the emoji's four bytes
    TokenizerStreamDecoder stream(*tokenizer);
    std::string streamed;
    for (const auto id : ids)
        streamed += stream.push(id);
    EXPECT_EQ(streamed, "ok ");
    // The three bytes left over are one unfinished sequence, so they give one U+FFFD and not
    // three.
    EXPECT_EQ(stream.finish(), "\xEF\xBF\xBD");
}

TEST(TokenizerStreamDecoderTest, SpecialTokensAreLeftOutOfTheText)
{
    const auto tokenizer = Tokenizer::load(pellora::test::tokenizerFixture("qwen3"));
    // recogniseAddedTokens makes each marker a single id; as plain text the end marker would be
    // ordinary characters and would stay in the output.
    const auto ids = tokenizer->encode("<think>\n\n</think>\n\nSummary.<|im_end|>", {.recogniseAddedTokens = true});
    TokenizerStreamDecoder stream(*tokenizer);
    std::string streamed;
    for (const auto id : ids)
        streamed += stream.push(id);
    streamed += stream.finish();
    // <think> is an added token but not a special one: it stays, the end marker goes.
    EXPECT_EQ(streamed, "<think>\n\n</think>\n\nSummary.");
}

TEST(TokenizerStreamDecoderTest, BrokenSequencesBecomeOneReplacementEach)
{
    const auto tokenizer = Tokenizer::load(pellora::test::tokenizerFixture("qwen2"));
    // Maps a raw byte to the character that stands for it in a byte-level vocabulary, so the test
    // can look up one token per byte and build sequences that encoding valid text would not give.
    const auto& alphabet = pellora::ByteLevelAlphabet::shared();
    std::vector<std::int32_t> ids;
    // E3 81 cut short by "a", F0 9F cut short by "b", then a stray continuation byte.
    for (const int byte : {0xE3, 0x81, int('a'), 0xF0, 0x9F, int('b'), 0x80})
        ids.push_back(*tokenizer->tokenToId(alphabet.character(static_cast<unsigned char>(byte))));
    TokenizerStreamDecoder stream(*tokenizer);
    std::string streamed;
    for (const auto id : ids)
        streamed += stream.push(id);
    streamed += stream.finish();
    // Seven ids give five characters: E3 81 and F0 9F each become one U+FFFD, as does the lone
    // 0x80, with "a" and "b" kept between them.
    EXPECT_EQ(tokenizer->decode(ids),
              "\xEF\xBF\xBD"
              "a"
              "\xEF\xBF\xBD"
              "b"
              "\xEF\xBF\xBD");
    EXPECT_EQ(streamed, tokenizer->decode(ids));
}
