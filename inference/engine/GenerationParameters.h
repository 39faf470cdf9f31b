#pragma once

#include <cstddef>

namespace pellora {

// Sampling is always greedy (temperature 0, top-p 1, top-k 0, min-p 0, no penalties) and the KV
// cache is unbounded and not quantised; only the limits below vary.
struct GenerationParameters {
    static constexpr std::size_t tokenCap = 1024;

    std::size_t maxTokens = tokenCap;   // new tokens at most; larger values are clamped to the cap
    std::size_t prefillStepSize = 512;  // prompt tokens per forward pass
};

}  // namespace pellora
