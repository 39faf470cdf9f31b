#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

class TextTokenizer;

// Turns generated ids into text pieces that never split a UTF-8 character: text whose end is
// still an incomplete sequence (raw bytes or U+FFFD from the decoder) is held back until a later
// token completes it, or until `finish`. Only a short window of recent ids is decoded again for
// each token (with a few emitted ones before it, so decoders that look at neighbouring tokens
// give the same text), so a long reply costs linear time.
class GenerationTextStream {
public:
    explicit GenerationTextStream(const TextTokenizer& tokenizer) : tokenizer_(tokenizer) {}

    std::string append(std::int32_t id);  // the new complete text, possibly empty
    std::string finish();                 // whatever is still held back

    static bool endsIncomplete(const std::string& text);

private:
    std::string decodeWindow() const;

    const TextTokenizer& tokenizer_;
    std::vector<std::int32_t> ids_;
    std::size_t windowStart_ = 0;  // ids before it are fully emitted
    std::size_t emitted_ = 0;      // bytes of the window's text already emitted
};

}  // namespace pellora
