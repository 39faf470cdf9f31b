#pragma once

#include "inference/tokenizer/TokenizerRegex.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace pellora {

// The "normalizer" of tokenizer.json: Unicode normal forms, Prepend, Replace, Lowercase and
// sequences of them, applied to each stretch of text between added tokens.
class TokenizerNormalizer {
public:
    // A null or absent normalizer leaves text unchanged. Throws TokenizerError.
    static TokenizerNormalizer fromJson(const nlohmann::json& json);

    std::string normalize(std::string text) const;

private:
    enum class Kind { nfc, nfd, nfkc, nfkd, lowercase, prepend, replace };
    struct Step {
        Kind kind;
        std::string pattern;                    // Replace with a literal pattern
        std::shared_ptr<TokenizerRegex> regex;  // Replace with a regex pattern
        std::string content;                    // the replacement, or the prepended text
    };
    static void addSteps(const nlohmann::json& json, std::vector<Step>& steps);
    std::vector<Step> steps_;
};

}  // namespace pellora
