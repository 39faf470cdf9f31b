#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace pellora {

// A split pattern of a tokenizer file (Oniguruma flavour: Unicode classes, look-ahead, inline
// case folding) compiled with ICU. "\s" is widened to the Unicode white space that the files'
// own regex engine uses (ICU leaves out U+000B and U+0085).
class TokenizerRegex {
public:
    explicit TokenizerRegex(const std::string& pattern);  // throws TokenizerError
    ~TokenizerRegex();
    TokenizerRegex(TokenizerRegex&&) noexcept;

    // Byte ranges [begin, end) of every non-empty match, left to right.
    std::vector<std::pair<std::size_t, std::size_t>> matches(std::string_view text) const;

    static std::string widenedWhiteSpace(const std::string& pattern);

private:
    std::unique_ptr<U_ICU_NAMESPACE::RegexPattern> pattern_;
};

}  // namespace pellora
