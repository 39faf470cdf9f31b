#include "inference/engine/PromptInput.h"

#include "inference/engine/Kernels.h"
#include "inference/engine/KernelsInternal.h"
#include "inference/engine/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace pellora {

PromptInput::PromptInput(const float* x, std::size_t count, std::size_t cols) : x_(x), count_(count), cols_(cols) {}

void PromptInput::quantizeToken(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums)
{
    for (std::size_t b = 0; b < cols / blockSize; ++b) {
        const float* xb = x + b * blockSize;
        std::int8_t* top = digits + blockStride * b;
        float largest = 0.f;
        float sum = 0.f;
        for (std::size_t i = 0; i < blockSize; ++i) {
            // fmax drops a NaN, which then rounds to code 0 below
            largest = std::fmax(largest, std::fabs(xb[i]));
            sum += xb[i];
        }
        // An infinite input has no finite scale: its block weighs nothing in the integer sums,
        // and its sum (infinite) still carries it into the result.
        const float scale = std::isfinite(largest) ? largest / static_cast<float>(largestCode) : 0.f;
        const float inverse = scale > 0.f ? 1.f / scale : 0.f;
        std::int32_t codes = 0;
        for (std::size_t i = 0; i < blockSize; ++i) {
            const float v = xb[i] * inverse;
            const float clamped = std::clamp(std::isnan(v) ? 0.f : v, -static_cast<float>(largestCode),
                                             static_cast<float>(largestCode));
            std::int32_t code = static_cast<std::int32_t>(std::nearbyint(clamped));
            codes += code;
            for (std::size_t d = digitCount; d-- > 0;) {
                // the digit in [-64, 63] that leaves a multiple of 128
                const std::int32_t digit = ((code + 64) & 127) - 64;
                top[d * digitStride + i / 4 * quadStride + i % 4] = static_cast<std::int8_t>(digit);
                code = (code - digit) / 128;
            }
        }
        scales[b * tokenGroup] = scale;
        sums[b * tokenGroup] = roundedSum(scale, codes, largest, sum);
    }
}

void PromptInput::quantize(ThreadPool& pool) const
{
    if (quantized_)
        return;
    const std::size_t blocks = blocksPerToken();
    digits_ = MemoryBuffer<std::int8_t>(groups() * blocks * blockStride);
    scales_ = MemoryBuffer<float>(groups() * blocks * tokenGroup);
    sums_ = MemoryBuffer<float>(groups() * blocks * tokenGroup);
    const auto round = Kernels::Internal::activeKernels().quantizePromptToken;
    // A group's tokens share cache lines: whole groups per thread.
    pool.parallelFor(count_, tokenGroup, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            round(x_ + t * cols_, cols_, digits_.data() + groupByte(t), scales_.data() + groupFloat(t),
                  sums_.data() + groupFloat(t));
    });
    quantized_ = true;
}

}  // namespace pellora
