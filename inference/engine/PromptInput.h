#pragma once

#include "inference/engine/MemoryAccountant.h"

#include <cstddef>
#include <cstdint>

namespace pellora {

class ThreadPool;

// The inputs of one prompt step (`count` tokens × `cols` floats) as the matrix products read
// them: the floats for float weights and, rounded once on first use and shared by every
// quantised product of the step, 16-bit integer codes per block of 32 inputs with the block's
// scale and its exact sum, and residuals: what the code misses, as a second 16-bit code in units
// of 2^-15 of the first. Codes alone move the logits of small models by more than the float
// path's own error; with the residuals the rounding is below it. The buffers come from the
// accountant's pool; the floats belong to the caller and must outlive the input.
class PromptInput {
public:
    static constexpr std::size_t blockSize = 32;
    // The largest code: a product with an 8-bit weight, two of them summed, and 16 pairs of a
    // block stay far inside int32.
    static constexpr int largestCode = 32767;

    PromptInput(const float* x, std::size_t count, std::size_t cols);
    PromptInput(const PromptInput&) = delete;
    PromptInput& operator=(const PromptInput&) = delete;

    const float* floats() const { return x_; }
    std::size_t count() const { return count_; }
    std::size_t cols() const { return cols_; }
    std::size_t blocksPerToken() const { return cols_ / blockSize; }

    // Rounds the inputs (once) with the active kernel path. Needs cols a multiple of the block size.
    void quantize(ThreadPool& pool) const;
    // Token t's codes and residuals, block by block: a block's 32 codes, then its 32 residuals
    // (64-byte aligned); and its block scales and block sums.
    const std::int16_t* values(std::size_t t) const { return values_.data() + t * valuesPerToken(); }
    const float* scales(std::size_t t) const { return scales_.data() + t * blocksPerToken(); }
    const float* sums(std::size_t t) const { return sums_.data() + t * blocksPerToken(); }
    // The value of one residual unit in codes.
    static constexpr float residualUnit = 1.f / 32768.f;

    // One token's inputs into codes, residuals, scales and sums: the reference rounding, which
    // the vector paths reproduce code for code (residuals to a few units).
    static void quantizeToken(const float* x, std::size_t cols, std::int16_t* values, float* scales, float* sums);

private:
    std::size_t valuesPerToken() const { return 2 * cols_; }

    const float* x_;
    std::size_t count_;
    std::size_t cols_;
    mutable bool quantized_ = false;
    mutable MemoryBuffer<std::int16_t> values_;
    mutable MemoryBuffer<float> scales_;
    mutable MemoryBuffer<float> sums_;
};

}  // namespace pellora
