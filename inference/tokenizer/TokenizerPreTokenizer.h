#pragma once

#include "inference/tokenizer/TokenizerRegex.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace pellora {

// The "pre_tokenizer" of tokenizer.json: regex splits, byte-level mapping, metaspace marks and
// sequences of them. It cuts a normalised stretch of text into the words that BPE sees.
class TokenizerPreTokenizer {
public:
    // A null pre-tokenizer keeps each stretch whole. Throws TokenizerError.
    static TokenizerPreTokenizer fromJson(const nlohmann::json& json);

    // `atStart` tells whether the stretch begins the whole input (the metaspace "first" scheme
    // marks only that one).
    std::vector<std::string> split(const std::string& text, bool atStart) const;

private:
    enum class Kind { split, byteLevel, metaspace, digits };
    enum class Behavior { removed, isolated, mergedWithPrevious, mergedWithNext, contiguous };
    enum class Prepend { always, first, never };
    struct Step {
        Kind kind;
        std::shared_ptr<TokenizerRegex> regex;
        std::string literal;  // split on a literal string when no regex
        Behavior behavior = Behavior::isolated;
        bool invert = false;
        bool addPrefixSpace = false;
        std::string replacement;
        Prepend prepend = Prepend::always;
        bool splitOnMark = true;
        bool individualDigits = false;
    };
    static void addSteps(const nlohmann::json& json, std::vector<Step>& steps);
    static void apply(const Step& step, std::vector<std::string>& pieces, bool atStart);
    static std::vector<std::string> cut(const std::string& text,
                                        const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                        Behavior behavior, bool invert);
    std::vector<Step> steps_;
};

}  // namespace pellora
