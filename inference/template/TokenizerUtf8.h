#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 helpers shared by the tokenizer and the template interpreter. Text inside the engine is
// UTF-8 std::string; invalid input is never trusted to be well formed.
namespace pellora::TokenizerUtf8 {

// Length of the sequence that starts with this lead byte (1 for a stray continuation byte).
std::size_t sequenceLength(unsigned char lead);
// Decodes the code point at `pos` and advances `pos`; an invalid stretch (a maximal subpart)
// yields one U+FFFD.
char32_t next(std::string_view text, std::size_t& pos);
void append(std::string& out, char32_t codePoint);
// Length of the longest prefix of `bytes` that does not end inside an unfinished (but so far
// valid) multi-byte sequence. Invalid bytes count as complete: they decode to U+FFFD.
std::size_t completePrefixLength(std::string_view bytes);
// Well-formed UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Every occurrence of `pattern`, scanning left to right without overlaps.
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view content);

}  // namespace pellora::TokenizerUtf8
