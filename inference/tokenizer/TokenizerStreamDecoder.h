#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

class Tokenizer;

// Turns generated ids into text pieces as they arrive. A piece is always complete UTF-8: bytes of
// a character split across tokens are held back until the character is whole. The decoder is
// re-run over a short window of recent ids so that decoders which look at neighbouring tokens
// (a leading space stripped from the first token) give the same text as decoding everything.
class TokenizerStreamDecoder {
public:
    explicit TokenizerStreamDecoder(const Tokenizer& tokenizer, bool skipSpecialTokens = true);

    // The new text that `id` completes; empty while a character is unfinished.
    std::string push(std::int32_t id);
    // What is still held back, with an unfinished character as U+FFFD. Ends the stream.
    std::string finish();

private:
    const Tokenizer& tokenizer_;
    bool skipSpecialTokens_;
    std::vector<std::int32_t> ids_;
    std::size_t windowStart_ = 0;   // ids before it are fully emitted
    std::size_t emittedBytes_ = 0;  // bytes of decode(window) already emitted
};

}  // namespace pellora
