/*
 * Rewrites a split pattern for ICU, compiles it once, and reports matches as byte ranges of the
 * UTF-8 input. ICU matches on UTF-16, so matches() builds a table that maps each index back to a
 * byte offset.
 */
#include "inference/tokenizer/TokenizerRegex.h"

#include "inference/tokenizer/TokenizerError.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pellora {

std::string TokenizerRegex::widenedWhiteSpace(const std::string& pattern)
{
    // A bare list of class members, so it can be dropped into an open class as it is; outside one
    // it needs its own brackets. Thus \s+ becomes [...]+, while [^\s\p{L}] just gains the members.
    static const std::string space = "\\t-\\r\\x{85}\\p{Z}";
    std::string out;
    int classDepth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // An escape is consumed as a pair, so an escaped bracket does not change the class depth,
        // and the "s" after an escaped backslash is not taken for \s.
        if (c == '\\' && i + 1 < pattern.size()) {
            const char escaped = pattern[i + 1];
            ++i;
            if (escaped == 's')
                out += classDepth > 0 ? space : "[" + space + "]";
            else if (escaped == 'S' && classDepth == 0)
                out += "[^" + space + "]";
            else {
                out += '\\';
                out += escaped;
            }
            continue;
        }
        // A depth and not a flag, because ICU allows classes inside classes.
        if (c == '[')
            ++classDepth;
        else if (c == ']' && classDepth > 0)
            --classDepth;
        out += c;
    }
    return out;
}

TokenizerRegex::TokenizerRegex(const std::string& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    const auto source = icu::UnicodeString::fromUTF8(widenedWhiteSpace(pattern));
    pattern_.reset(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_FAILURE(status) || !pattern_)
        throw TokenizerError(TokenizerError::Case::unsupported, "split pattern does not compile: " + pattern);
}

// Defined here because the header only forward-declares RegexPattern, and destroying the
// unique_ptr needs the complete type.
TokenizerRegex::~TokenizerRegex() = default;
TokenizerRegex::TokenizerRegex(TokenizerRegex&&) noexcept = default;

std::vector<std::pair<std::size_t, std::size_t>> TokenizerRegex::matches(std::string_view text) const
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    if (text.empty())
        return found;
    const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // UTF-16 index -> UTF-8 byte offset, so matches can be cut out of the original bytes.
    std::vector<std::size_t> byteOffset(static_cast<std::size_t>(unicode.length()) + 1);
    std::size_t bytes = 0;
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        const int32_t units = U16_LENGTH(c);
        for (int32_t k = 0; k < units; ++k)
            byteOffset[i + k] = bytes;
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        i += units;
    }
    byteOffset[unicode.length()] = bytes;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to unicode without copying it, so the string must outlive the matcher.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(unicode, status));
    if (U_FAILURE(status))
        throw TokenizerError(TokenizerError::Case::unsupported, "split pattern cannot run");
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t begin = matcher->start(status);
        const int32_t end = matcher->end(status);
        // Empty matches are dropped, as cut() would turn them into empty pieces. ICU moves on
        // after one by itself, so the loop still ends.
        if (end > begin)
            found.emplace_back(byteOffset[begin], byteOffset[end]);
    }
    // The loop also stops on an error, such as ICU's backtracking stack running out; this check
    // tells that apart from having no more matches.
    if (U_FAILURE(status))
        throw TokenizerError(TokenizerError::Case::invalidFile, "split pattern failed on input");
    return found;
}

}  // namespace pellora
