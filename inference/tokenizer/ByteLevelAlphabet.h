#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora {

// The printable stand-in alphabet of byte-level tokenizers: every byte maps to one code point so
// that vocabulary entries never hold raw control bytes or spaces.
class ByteLevelAlphabet {
public:
    static const ByteLevelAlphabet& shared();

    // Each byte of `bytes` as its stand-in character, UTF-8 encoded.
    std::string encode(std::string_view bytes) const;
    // The bytes behind the stand-in characters; a character outside the alphabet is kept as its
    // own UTF-8 bytes.
    std::string decode(std::string_view text) const;
    const std::string& character(unsigned char byte) const { return characters_[byte]; }

private:
    ByteLevelAlphabet();
    // The 188 printable bytes keep their code point; the other 68 take U+0100 to U+0143.
    static constexpr char32_t codePointLimit = 0x144;
    std::array<std::string, 256> characters_;
    std::array<std::int16_t, codePointLimit> bytes_;  // by code point; -1 outside the alphabet
};

}  // namespace pellora
