/*
 * Builds pre-tokenizers, normalizers and decoders from the JSON that a tokenizer.json holds for
 * them and compares their output with pieces written out by hand. A pre-tokenizer cuts text into
 * pieces, a normalizer rewrites text before that, and a decoder turns token strings back into
 * text. The pre-tokenizer tests are tables with one row per configuration; marks and non-ASCII
 * text are spelled as UTF-8 bytes.
 */
#include "inference/tokenizer/TokenizerPreTokenizer.h"

#include "inference/tokenizer/TokenizerDecoder.h"
#include "inference/tokenizer/TokenizerError.h"
#include "inference/tokenizer/TokenizerNormalizer.h"

#include <gtest/gtest.h>

using pellora::TokenizerPreTokenizer;
using Json = nlohmann::json;
using Pieces = std::vector<std::string>;

// One text goes through each behaviour, which decides where the matched "-" ends up: dropped, a
// piece of its own, or joined to a neighbour. The double hyphen tells them apart: Isolated gives
// "-", "-" and Contiguous gives "--".
TEST(TokenizerPreTokenizerTest, SplitBehaviours)
{
    struct Case {
        const char* behavior;
        bool invert;
        Pieces expected;
    };
    const Case cases[] = {
        {"Removed", false, {"the", "final", "countdown"}},
        {"Isolated", false, {"the", "-", "final", "-", "-", "countdown"}},
        {"MergedWithPrevious", false, {"the-", "final-", "-", "countdown"}},
        {"MergedWithNext", false, {"the", "-final", "-", "-countdown"}},
        {"Contiguous", false, {"the", "-", "final", "--", "countdown"}},
        // Inverted, the pattern names what to keep and the rest is the delimiter.
        {"Removed", true, {"-", "-", "-"}},
    };
    for (const auto& c : cases) {
        const auto splitter = TokenizerPreTokenizer::fromJson(
            {{"type", "Split"}, {"pattern", {{"String", "-"}}}, {"behavior", c.behavior}, {"invert", c.invert}});
        EXPECT_EQ(splitter.split("the-final--countdown", true), c.expected)
            << c.behavior << (c.invert ? " inverted" : "");
    }
}

TEST(TokenizerPreTokenizerTest, ByteLevelMetaspaceAndDigits)
{
    struct Case {
        const char* name;
        Json json;
        const char* text;
        // Tells split whether the text opens the input. With the "first" scheme "Hey" gets a mark
        // when this is true and stays bare when it is false.
        bool atStart;
        Pieces expected;
    };
    const std::string mark = "\xE2\x96\x81";
    // Byte-level pieces spell a space as U+0120, the bytes C4 A0. With the prefix space "Hi  you"
    // becomes " Hi  you" and is cut into " Hi", " " and " you": of the two spaces the second stays
    // with the word after it.
    const Case cases[] = {
        {.name = "byte-level with its own pattern",
         .json = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}},
         .text = "Hello world!",
         .atStart = true,
         .expected = {"Hello", "\xC4\xA0world", "!"}},
        {.name = "byte-level prefix space",
         .json = {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}},
         .text = "Hi  you",
         .atStart = true,
         .expected = {"\xC4\xA0Hi", "\xC4\xA0", "\xC4\xA0you"}},
        {.name = "metaspace split",
         .json = {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "always"}, {"split", true}},
         .text = "Hey friend!",
         .atStart = true,
         .expected = {mark + "Hey", mark + "friend!"}},
        {.name = "metaspace whole",
         .json = {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "first"}, {"split", false}},
         .text = "Hey friend",
         .atStart = true,
         .expected = {mark + "Hey" + mark + "friend"}},
        {.name = "metaspace first, later stretch",
         .json = {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "first"}, {"split", false}},
         .text = "Hey",
         .atStart = false,
         .expected = {"Hey"}},
        {.name = "metaspace never",
         .json = {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "never"}, {"split", true}},
         .text = "a b",
         .atStart = true,
         .expected = {"a", mark + "b"}},
        {.name = "digits",
         .json = {{"type", "Digits"}, {"individual_digits", true}},
         .text = "ab123",
         .atStart = true,
         .expected = {"ab", "1", "2", "3"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TokenizerPreTokenizer::fromJson(c.json).split(c.text, c.atStart), c.expected) << c.name;
}

TEST(TokenizerPreTokenizerTest, NormalizersAndDecoders)
{
    const auto nfkc = pellora::TokenizerNormalizer::fromJson(
        {{"type", "Sequence"},
         {"normalizers",
          Json::array({{{"type", "NFKC"}},
                       {{"type", "Lowercase"}},
                       {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}})}});
    // NFKC turns the full-width letters into "AB", Lowercase gives "ab" and "c", and Replace
    // shrinks the run of two spaces, a tab and a space to one space.
    EXPECT_EQ(nfkc.normalize("\xEF\xBC\xA1\xEF\xBC\xA2  \t C"), "ab c");  // full-width AB

    const std::string mark = "\xE2\x96\x81";
    const auto metaspace = pellora::TokenizerDecoder::fromJson(
        {{"type", "Metaspace"}, {"replacement", mark}, {"prepend_scheme", "always"}});
    // Both tokens carry a mark, but the first one becomes no space: with "always" it was added by
    // the encoder and is not part of the text.
    EXPECT_EQ(metaspace.decode({mark + "Hey", mark + "friend"}), "Hey friend");
    // The steps run in the listed order. Marks become spaces, the three byte tokens join into
    // U+3042, Fuse makes one string of the pieces, and Strip takes one space off its start.
    // Without Fuse before it, Strip would work on single pieces and could take the space before
    // "b" too.
    const auto fallback = pellora::TokenizerDecoder::fromJson(
        {{"type", "Sequence"},
         {"decoders",
          Json::array({{{"type", "Replace"}, {"pattern", {{"String", mark}}}, {"content", " "}},
                       {{"type", "ByteFallback"}},
                       {{"type", "Fuse"}},
                       {{"type", "Strip"}, {"content", " "}, {"start", 1}, {"stop", 0}}})}});
    EXPECT_EQ(fallback.decode({mark + "a", "<0xE3>", "<0x81>", "<0x82>", mark + "b"}), "a\xE3\x81\x82 b");
    // A decoder type that is not supported is refused while the JSON is read, before any token is
    // decoded.
    EXPECT_THROW(pellora::TokenizerDecoder::fromJson({{"type", "WordPiece"}}), pellora::TokenizerError);
}
