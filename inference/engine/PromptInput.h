#pragma once

#include "inference/engine/MemoryAccountant.h"

#include <cstddef>
#include <cstdint>

namespace pellora {

class ThreadPool;

// The inputs of one prompt step (`count` tokens × `cols` floats) as the matrix products read
// them: the floats for float weights and, rounded once on first use and shared by every
// quantised product of the step, per block of 32 inputs a scale, the exact sum and an integer
// code per input of 21 bits (|code| <= largestCode), stored as three signed base-128 digits of
// one byte each. The byte products multiply each digit with the weights' unsigned codes
// (vpdpbusd, vpmaddubsw); digits of at most 64 in magnitude keep vpmaddubsw's 16-bit pair sums
// unsaturated for 8-bit weights. Sixteen-bit codes alone move the logits of small models by
// more than the float path's own error; 21 bits keep the rounding below it. The buffers come
// from the accountant's pool; the floats belong to the caller and must outlive the input.
class PromptInput {
public:
    static constexpr std::size_t blockSize = 32;
    static constexpr std::size_t digitCount = 3;
    static constexpr std::size_t bytesPerBlock = digitCount * blockSize;
    static constexpr int digitBits = 7;
    // code = (top * 128 + middle) * 128 + low, each digit in [-64, 63]
    static constexpr int largestCode = 63 << (2 * digitBits);

    PromptInput(const float* x, std::size_t count, std::size_t cols);
    PromptInput(const PromptInput&) = delete;
    PromptInput& operator=(const PromptInput&) = delete;

    const float* floats() const { return x_; }
    std::size_t count() const { return count_; }
    std::size_t cols() const { return cols_; }
    std::size_t blocksPerToken() const { return cols_ / blockSize; }

    // Rounds the inputs (once) with the active kernel path. Needs cols a multiple of the block size.
    void quantize(ThreadPool& pool) const;
    // Token t's digits, block by block: a block's 32 top digits, then its 32 middle and its 32
    // low digits (32-byte aligned); and its block scales and block sums.
    const std::int8_t* digitsOf(std::size_t t) const { return digits_.data() + t * bytesPerToken(); }
    const float* scales(std::size_t t) const { return scales_.data() + t * blocksPerToken(); }
    const float* sums(std::size_t t) const { return sums_.data() + t * blocksPerToken(); }

    // One token's inputs into digits, scales and sums: the reference rounding, which the vector
    // paths reproduce digit for digit.
    static void quantizeToken(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums);
    // The code a block's three digits at `digits + i` stand for.
    static int codeOf(const std::int8_t* digits, std::size_t i)
    {
        return (digits[i] * 128 + digits[i + blockSize]) * 128 + digits[i + 2 * blockSize];
    }

private:
    std::size_t bytesPerToken() const { return digitCount * cols_; }

    const float* x_;
    std::size_t count_;
    std::size_t cols_;
    mutable bool quantized_ = false;
    mutable MemoryBuffer<std::int8_t> digits_;
    mutable MemoryBuffer<float> scales_;
    mutable MemoryBuffer<float> sums_;
};

}  // namespace pellora
