/*
 * Checks, decodes, writes and repairs UTF-8 held in byte strings. One validity check serves
 * decoding, cutting a byte stream at a character boundary and replacing bad bytes, so these three
 * agree on where a sequence ends. Nothing here keeps state: a caller walks a text by passing the
 * same position back in, and each decoding step moves it on by at least one byte.
 */
#include "inference/template/TokenizerUtf8.h"

namespace pellora::TokenizerUtf8 {

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Number of bytes of a valid sequence at `pos`, or 0 when the bytes there are invalid, or -1
// when the text ends before a so-far valid sequence is complete. `subpart` receives the length
// of the longest valid start (at least 1): an invalid stretch that becomes one U+FFFD.
int validLength(std::string_view text, std::size_t pos, std::size_t* subpart = nullptr)
{
    if (subpart)
        *subpart = 1;
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead == 0xE0) {
        length = 3;
        // A second byte below A0 would spell a code point under U+0800 in three bytes, an overlong
        // form.
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEC)
        length = 3;
    else if (lead == 0xED) {
        length = 3;
        // Stops short of the surrogates: ED A0 80 would be U+D800.
        high = 0x9F;
    } else if (lead >= 0xEE && lead <= 0xEF)
        length = 3;
    else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3)
        length = 4;
    else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else
        return 0;
    for (int i = 1; i < length; ++i) {
        // The bytes before i have passed, so a failure here reports them as one stretch: E2 82 41
        // fails at i = 2 with a subpart of 2, which leaves the 41 to be read on its own.
        if (subpart)
            *subpart = i;
        if (pos + i >= text.size())
            return -1;
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (i == 1 ? (byte < low || byte > high) : !isContinuation(byte))
            return 0;
    }
    return length;
}

}  // namespace

std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}

// `pos` must lie inside the text, since the lead byte is read without a bounds check.
char32_t next(std::string_view text, std::size_t& pos)
{
    std::size_t subpart = 1;
    const int length = validLength(text, pos, &subpart);
    if (length <= 0) {
        pos += subpart;
        return 0xFFFD;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The shifted mask keeps the payload bits of the lead: 1F, 0F or 07 for two, three or four
    // bytes. E2 82 AC starts as 2, becomes 82 and ends as 20AC, all in hex.
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += length;
    return codePoint;
}

void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t completePrefixLength(std::string_view bytes)
{
    // Only the last three bytes can start an unfinished sequence.
    const std::size_t from = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (std::size_t pos = from; pos < bytes.size(); ++pos) {
        if (isContinuation(static_cast<unsigned char>(bytes[pos])))
            continue;
        // Only -1 means that more bytes could still finish the character. For 61 E2 82 the result
        // is 1, so E2 82 can wait for the next bytes.
        if (validLength(bytes, pos) == -1)
            return pos;
    }
    return bytes.size();
}

std::string lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t subpart = 1;
        const int length = validLength(bytes, pos, &subpart);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            // One replacement per maximal invalid subpart, as the published decoders do.
            append(out, 0xFFFD);
            pos += subpart;
        }
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view content)
{
    // An empty pattern is found at every position and would never move `pos` on, so the loop below
    // would not end.
    if (pattern.empty())
        return std::string(text);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t found = text.find(pattern, pos);
        if (found == std::string_view::npos)
            break;
        out.append(text.substr(pos, found - pos));
        out.append(content);
        // The search goes on behind the match in the source text, so inserted content is not
        // searched even when it holds the pattern.
        pos = found + pattern.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace pellora::TokenizerUtf8
