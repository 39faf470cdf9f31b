/*
 * Builds a two-way table between the 256 byte values and printable characters, then converts
 * strings through it. The constructor fills both directions in one pass, and the single shared
 * instance is read-only afterwards. Decoding reverses encoding for any bytes.
 */
#include "inference/tokenizer/ByteLevelAlphabet.h"

#include "inference/template/TokenizerUtf8.h"

namespace pellora {

const ByteLevelAlphabet& ByteLevelAlphabet::shared()
{
    static const ByteLevelAlphabet alphabet;
    return alphabet;
}

ByteLevelAlphabet::ByteLevelAlphabet()
{
    // Printable Latin-1 bytes stand for themselves; the rest take code points from U+0100 on.
    bytes_.fill(-1);
    char32_t nextFree = 256;
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE);
        const char32_t codePoint = printable ? static_cast<char32_t>(byte) : nextFree++;
        TokenizerUtf8::append(characters_[byte], codePoint);
        bytes_[codePoint] = static_cast<std::int16_t>(byte);
    }
}

std::string ByteLevelAlphabet::encode(std::string_view bytes) const
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes)
        out += characters_[static_cast<unsigned char>(byte)];
    return out;
}

std::string ByteLevelAlphabet::decode(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t codePoint = TokenizerUtf8::next(text, pos);
        // The limit is tested before the table is read. Invalid UTF-8 decodes to U+FFFD, beyond
        // the limit, so its original bytes are copied.
        if (codePoint < codePointLimit && bytes_[codePoint] >= 0)
            out += static_cast<char>(bytes_[codePoint]);
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace pellora
