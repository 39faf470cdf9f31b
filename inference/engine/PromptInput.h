#pragma once

#include "inference/engine/MemoryAccountant.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pellora {

class ThreadPool;

// The inputs of one prompt step (`count` tokens × `cols` floats) as the matrix products read
// them: the floats for float weights and, rounded once on first use and shared by every
// quantised product of the step, per block of 32 inputs a scale, an integer code per input of
// 21 bits (|code| <= largestCode), stored as three signed base-128 digits of one byte each, and
// the sum of the rounded inputs (scale times the codes' sum) that the weights' biases multiply:
// products and bias terms see one input. The byte products multiply each digit with the
// weights' unsigned codes (vpdpbusd, vpmaddubsw); digits of at most 64 in magnitude keep
// vpmaddubsw's 16-bit pair sums unsaturated for 8-bit weights. The rounding costs accuracy: on
// the 4- and 8-bit test models, a 160-token prompt's logits sit 2.2-2.8e-6 from the exact
// dequantised model (root mean square, relative to the logits'; 3.8-7.0e-6 at the worst logit),
// against 0.4-0.7e-6 (0.9-1.5e-6) for the float kernels on float weights; bias terms taken from
// the exact input sums doubled that (4.3-5.6e-6; 8-15e-6). Groups of eight tokens are
// interleaved, four digits of each token side by side, so that a kernel reaches the digits,
// scales and sums of a run of tokens from one pointer. The buffers come from the accountant's
// pool; the floats belong to the caller and must outlive the input.
class PromptInput {
public:
    static constexpr std::size_t blockSize = 32;
    static constexpr std::size_t digitCount = 3;
    static constexpr std::size_t tokenGroup = 8;
    // Byte distances from a token's four digits: to its next four of the same digit, to its
    // next digit, to its next block.
    static constexpr std::size_t quadStride = 4 * tokenGroup;
    static constexpr std::size_t digitStride = blockSize / 4 * quadStride;
    static constexpr std::size_t blockStride = digitCount * digitStride;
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
    // Token t's first four top digits of block 0 (the layout above: block b's digit d, inputs
    // 4q to 4q + 3 at b * blockStride + d * digitStride + q * quadStride; tokens of a group 4
    // bytes apart), and its block 0 scale and sum (block b at b * tokenGroup).
    const std::int8_t* digitsOf(std::size_t t) const { return digits_.data() + groupByte(t); }
    const float* scalesOf(std::size_t t) const { return scales_.data() + groupFloat(t); }
    const float* sumsOf(std::size_t t) const { return sums_.data() + groupFloat(t); }

    // One token's inputs into digits, scales and sums at those places: the reference rounding,
    // which the vector paths reproduce digit for digit.
    static void quantizeToken(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums);
    // The sum a block's bias term multiplies, from its scale, the sum of its codes, its largest
    // magnitude (NaN inputs left out) and the exact sum of its inputs: the rounded inputs' sum,
    // so that the bias term sees the same input as the products, unless an input is infinite
    // or NaN, whose exact sum (infinite or NaN) carries it into the result.
    static float roundedSum(float scale, std::int32_t codes, float largest, float exactSum)
    {
        if (!std::isfinite(largest) || std::isnan(exactSum))
            return exactSum;
        return static_cast<float>(static_cast<double>(scale) * codes);
    }
    // The code of input i of a block whose first digits are at `digits`.
    static int codeOf(const std::int8_t* digits, std::size_t i)
    {
        const std::int8_t* at = digits + i / 4 * quadStride + i % 4;
        return (at[0] * 128 + at[digitStride]) * 128 + at[2 * digitStride];
    }

private:
    std::size_t groups() const { return (count_ + tokenGroup - 1) / tokenGroup; }
    std::size_t groupByte(std::size_t t) const
    {
        return t / tokenGroup * blocksPerToken() * blockStride + t % tokenGroup * 4;
    }
    std::size_t groupFloat(std::size_t t) const
    {
        return t / tokenGroup * blocksPerToken() * tokenGroup + t % tokenGroup;
    }

    const float* x_;
    std::size_t count_;
    std::size_t cols_;
    mutable bool quantized_ = false;
    mutable MemoryBuffer<std::int8_t> digits_;
    mutable MemoryBuffer<float> scales_;
    mutable MemoryBuffer<float> sums_;
};

}  // namespace pellora
