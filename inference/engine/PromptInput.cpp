#include "inference/engine/PromptInput.h"

#include "inference/engine/Kernels.h"
#include "inference/engine/KernelsInternal.h"
#include "inference/engine/ThreadPool.h"

#include <algorithm>
#include <cmath>

namespace pellora {

PromptInput::PromptInput(const float* x, std::size_t count, std::size_t cols) : x_(x), count_(count), cols_(cols) {}

void PromptInput::quantizeToken(const float* x, std::size_t cols, std::int16_t* values, float* scales, float* sums)
{
    for (std::size_t b = 0; b < cols / blockSize; ++b) {
        const float* xb = x + b * blockSize;
        std::int16_t* codes = values + 2 * b * blockSize;
        std::int16_t* residuals = codes + blockSize;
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
        for (std::size_t i = 0; i < blockSize; ++i) {
            const float v = xb[i] * inverse;
            const bool number = !std::isnan(v);
            const float code = std::nearbyint(
                std::clamp(number ? v : 0.f, -static_cast<float>(largestCode), static_cast<float>(largestCode)));
            // What the code misses, from the input itself (v has lost those bits): at most half a code.
            const float product = code * scale;
            const float missed = number ? (xb[i] - product) * inverse * (1.f / residualUnit) : 0.f;
            codes[i] = static_cast<std::int16_t>(code);
            residuals[i] = static_cast<std::int16_t>(std::nearbyint(std::clamp(missed, -16384.f, 16384.f)));
        }
        scales[b] = scale;
        sums[b] = sum;
    }
}

void PromptInput::quantize(ThreadPool& pool) const
{
    if (quantized_)
        return;
    const std::size_t blocks = blocksPerToken();
    values_ = MemoryBuffer<std::int16_t>(count_ * valuesPerToken());
    scales_ = MemoryBuffer<float>(count_ * blocks);
    sums_ = MemoryBuffer<float>(count_ * blocks);
    auto round = quantizeToken;
#if PELLORA_X86
    if (Kernels::activePath() == Kernels::Path::avx512)
        round = Kernels::Internal::quantizePromptTokenAvx512;
    else if (Kernels::activePath() != Kernels::Path::portable)
        round = Kernels::Internal::quantizePromptTokenAvx2;
#endif
    pool.parallelFor(count_, 4, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            round(x_ + t * cols_, cols_, values_.data() + t * valuesPerToken(), scales_.data() + t * blocks,
                  sums_.data() + t * blocks);
    });
    quantized_ = true;
}

}  // namespace pellora
