#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

class TextTokenizer;

// Turns generated ids into text pieces that never split a UTF-8 character: text whose end is
// still an incomplete sequence (raw bytes or U+FFFD from the decoder) is held back until a later
// token completes it, or until `finish`.
class GenerationTextStream {
public:
    explicit GenerationTextStream(const TextTokenizer& tokenizer) : tokenizer_(tokenizer) {}

    std::string append(std::int32_t id);  // the new complete text, possibly empty
    std::string finish();                 // whatever is still held back

    static bool endsIncomplete(const std::string& text);

private:
    const TextTokenizer& tokenizer_;
    std::vector<std::int32_t> ids_;
    std::size_t emitted_ = 0;
};

}  // namespace pellora
