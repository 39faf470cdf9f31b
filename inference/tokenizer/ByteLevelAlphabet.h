#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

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
    std::array<std::string, 256> characters_;
    std::unordered_map<char32_t, unsigned char> bytes_;
};

}  // namespace pellora
