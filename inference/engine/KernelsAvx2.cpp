#include "inference/engine/KernelsInternal.h"

#include <cmath>
#include <cstring>

#if PELLORA_X86

namespace pellora::Kernels::Internal {

namespace {

inline std::int32_t pairAt(const std::int16_t* codes)
{
    std::int32_t pair;
    std::memcpy(&pair, codes, sizeof pair);
    return pair;
}

}  // namespace

// T tokens against one half (8 rows) of a tile, as the AVX-512 kernel does with all 16: one
// 8-lane vector per token, a lane per row. DOT adds the pair products of two vectors of 16-bit
// codes to 32-bit lanes: vpmaddwd and an add on AVX2, one vpdpwssd with AVX-VNNI. (A macro, as
// the two differ in their target and GCC would fuse vpmaddwd and the add on the wider one.)
#define PELLORA_PROMPT_TOKENS_AVX2(NAME, TARGET, DOT)                                                                  \
    template <int T>                                                                                                   \
    __attribute__((target(TARGET))) void NAME(const PromptTile& tile, const PromptInput& input, std::size_t first,     \
                                              std::size_t half, float* y, std::size_t stride)                          \
    {                                                                                                                  \
        constexpr std::size_t rows = PromptTile::rows;                                                                 \
        constexpr std::size_t block = PromptInput::blockSize;                                                          \
        const std::size_t blocks = tile.cols / block;                                                                  \
        const std::size_t blocksPerGroup = tile.groupSize / block;                                                     \
        const std::size_t lane0 = 8 * half;                                                                            \
        const std::int16_t* x[T];                                                                                      \
        const float* scales[T];                                                                                        \
        const float* sums[T];                                                                                          \
        __m256 total[T];                                                                                               \
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                            \
        {                                                                                                              \
            x[t] = input.values(first + t);                                                                            \
            scales[t] = input.scales(first + t);                                                                       \
            sums[t] = input.sums(first + t);                                                                           \
            total[t] = _mm256_setzero_ps();                                                                            \
        }                                                                                                              \
        for (std::size_t b = 0; b < blocks; ++b) {                                                                     \
            __m256i acc[T];                                                                                            \
            __m256i residualAcc[T];                                                                                    \
            _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) acc[t] = residualAcc[t] = _mm256_setzero_si256();      \
            const std::int16_t* w = tile.codes + b * block * rows + 2 * lane0;                                         \
            for (std::size_t pair = 0; pair < block / 2; ++pair) {                                                     \
                const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + pair * 2 * rows));      \
                const std::size_t at = 2 * b * block + 2 * pair;                                                       \
                _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                    \
                {                                                                                                      \
                    acc[t] = DOT(acc[t], weights, _mm256_set1_epi32(pairAt(x[t] + at)));                               \
                    residualAcc[t] = DOT(residualAcc[t], weights, _mm256_set1_epi32(pairAt(x[t] + at + block)));       \
                }                                                                                                      \
            }                                                                                                          \
            const std::size_t g = b / blocksPerGroup;                                                                  \
            const __m256 rowScales = _mm256_loadu_ps(tile.scales + g * rows + lane0);                                  \
            _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                        \
            {                                                                                                          \
                const __m256 sum                                                                                       \
                    = _mm256_fmadd_ps(_mm256_cvtepi32_ps(residualAcc[t]), _mm256_set1_ps(PromptInput::residualUnit),   \
                                      _mm256_cvtepi32_ps(acc[t]));                                                     \
                total[t] = _mm256_fmadd_ps(sum, _mm256_mul_ps(rowScales, _mm256_set1_ps(scales[t][b])), total[t]);     \
            }                                                                                                          \
            if ((b + 1) % blocksPerGroup == 0) {                                                                       \
                const __m256 biases = _mm256_loadu_ps(tile.biases + g * rows + lane0);                                 \
                _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                    \
                {                                                                                                      \
                    float sum = 0.f;                                                                                   \
                    for (std::size_t k = b + 1 - blocksPerGroup; k <= b; ++k)                                          \
                        sum += sums[t][k];                                                                             \
                    total[t] = _mm256_fmadd_ps(biases, _mm256_set1_ps(sum), total[t]);                                 \
                }                                                                                                      \
            }                                                                                                          \
        }                                                                                                              \
        const std::size_t valid = tile.validRows > lane0 ? tile.validRows - lane0 : 0;                                 \
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                            \
        {                                                                                                              \
            float* out = y + (first + t) * stride + lane0;                                                             \
            if (valid >= 8) {                                                                                          \
                _mm256_storeu_ps(out, total[t]);                                                                       \
            } else {                                                                                                   \
                alignas(32) float lanes[8];                                                                            \
                _mm256_store_ps(lanes, total[t]);                                                                      \
                std::memcpy(out, lanes, valid * sizeof(float));                                                        \
            }                                                                                                          \
        }                                                                                                              \
    }

namespace {

__attribute__((target("avx2,fma"))) inline __m256i maddAdd(__m256i acc, __m256i a, __m256i b)
{
    return _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
}

PELLORA_PROMPT_TOKENS_AVX2(promptTokensAvx2, "avx2,fma", maddAdd)
PELLORA_PROMPT_TOKENS_AVX2(promptTokensAvxVnni, "avx2,fma,avxvnni", _mm256_dpwssd_avx_epi32)

}  // namespace

#undef PELLORA_PROMPT_TOKENS_AVX2

__attribute__((target("avx2,fma"))) void quantizePromptTokenAvx2(const float* x, std::size_t cols, std::int16_t* values,
                                                                 float* scales, float* sums)
{
    constexpr std::size_t block = PromptInput::blockSize;
    static_assert(block == 32);
    const __m256 largestCode = _mm256_set1_ps(static_cast<float>(PromptInput::largestCode));
    const __m256 smallestCode = _mm256_set1_ps(-static_cast<float>(PromptInput::largestCode));
    const __m256 largestResidual = _mm256_set1_ps(16384.f);
    const __m256 smallestResidual = _mm256_set1_ps(-16384.f);
    const __m256 residualScale = _mm256_set1_ps(1.f / PromptInput::residualUnit);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    for (std::size_t b = 0; b < cols / block; ++b) {
        const float* xb = x + b * block;
        std::int16_t* codes = values + 2 * b * block;
        std::int16_t* residuals = codes + block;
        __m256 v[4];
        // max gives its second operand for NaN: NaN inputs drop out, as with fmax
        __m256 largestSoFar = _mm256_setzero_ps();
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm256_loadu_ps(xb + 8 * k);
            largestSoFar = _mm256_max_ps(_mm256_and_ps(v[k], magnitude), largestSoFar);
        }
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(largestSoFar), _mm256_extractf128_ps(largestSoFar, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        const float largest = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
        const float scale = std::isfinite(largest) ? largest / static_cast<float>(PromptInput::largestCode) : 0.f;
        const float inverse = scale > 0.f ? 1.f / scale : 0.f;
        const __m256 scaleVector = _mm256_set1_ps(scale);
        const __m256 inverseVector = _mm256_set1_ps(inverse);
        __m256i codeWords[4];
        __m256i residualWords[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 scaled = _mm256_mul_ps(v[k], inverseVector);
            const __m256 number = _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q);
            const __m256 clamped
                = _mm256_min_ps(_mm256_max_ps(_mm256_and_ps(scaled, number), smallestCode), largestCode);
            const __m256 code = _mm256_round_ps(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m256 missed = _mm256_and_ps(
                _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(v[k], _mm256_mul_ps(code, scaleVector)), inverseVector),
                              residualScale),
                number);
            const __m256 residual = _mm256_min_ps(_mm256_max_ps(missed, smallestResidual), largestResidual);
            codeWords[k] = _mm256_cvtps_epi32(code);
            residualWords[k] = _mm256_cvtps_epi32(residual);
        }
        // packs interleave the 128-bit halves: put them back in order
        for (int k = 0; k < 4; k += 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes + 8 * k),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(codeWords[k], codeWords[k + 1]), 0xD8));
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(residuals + 8 * k),
                _mm256_permute4x64_epi64(_mm256_packs_epi32(residualWords[k], residualWords[k + 1]), 0xD8));
        }
        float sum = 0.f;
        for (std::size_t i = 0; i < block; ++i)
            sum += xb[i];
        scales[b] = scale;
        sums[b] = sum;
    }
}

namespace {

// 8 × 8 32-bit values transposed: rows[i] lane k becomes rows[k] lane i.
__attribute__((target("avx2,fma"))) inline void transpose8(__m256i* rows)
{
    __m256i t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(rows[i], rows[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(rows[i], rows[i + 1]);
    }
    __m256i u[8];
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        rows[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        rows[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

}  // namespace

__attribute__((target("avx2,fma"))) void unpackPromptTileAvx2(const WeightMatrix& w, std::size_t firstRow,
                                                              PromptTile& tile)
{
    const std::size_t words = w.wordsPerRow();
    if (words % WeightMatrix::tileRunWords != 0) {
        unpackPromptTile(w, firstRow, tile);
        return;
    }
    unpackPromptScales(w, firstRow, tile);
    auto* pairs = reinterpret_cast<std::int32_t*>(tile.codes);
    const __m256i nibble = _mm256_set1_epi32(0xF);
    const __m256i centre4 = _mm256_set1_epi32(8);
    const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
    const __m256i centre8 = _mm256_set1_epi16(128);
    const std::size_t pairsPerRun = WeightMatrix::tileRunWords * static_cast<std::size_t>(32 / w.bits) / 2;
    // Eight pairs of eight rows at a time, turned so that each pair's rows are one vector.
    for (std::size_t word = 0; word < words; word += WeightMatrix::tileRunWords) {
        std::int32_t* line = pairs + word / WeightMatrix::tileRunWords * pairsPerRun * PromptTile::rows;
        for (std::size_t r0 = 0; r0 < tile.validRows; r0 += 8) {
            const std::uint8_t* bytes[8];
            for (std::size_t i = 0; i < 8; ++i)
                bytes[i] = r0 + i < tile.validRows
                    ? reinterpret_cast<const std::uint8_t*>(w.rowWords(firstRow + r0 + i, word))
                    : nullptr;
            for (std::size_t p0 = 0; p0 < pairsPerRun; p0 += 8) {
                __m256i v[8];
                for (std::size_t i = 0; i < 8; ++i) {
                    if (!bytes[i]) {
                        v[i] = _mm256_setzero_si256();  // rows past the matrix stay zero
                    } else if (w.bits == 4) {
                        // byte b: the pair 2b (low nibble), 2b + 1 (high nibble)
                        const __m256i b
                            = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes[i] + p0)));
                        const __m256i low = _mm256_sub_epi32(_mm256_and_si256(b, nibble), centre4);
                        const __m256i high = _mm256_sub_epi32(_mm256_srli_epi32(b, 4), centre4);
                        v[i] = _mm256_or_si256(_mm256_and_si256(low, lowHalf), _mm256_slli_epi32(high, 16));
                    } else {
                        // byte b: input b
                        const __m256i b = _mm256_cvtepu8_epi16(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[i] + 2 * p0)));
                        v[i] = _mm256_sub_epi16(b, centre8);
                    }
                }
                transpose8(v);
                for (std::size_t k = 0; k < 8; ++k)
                    _mm256_store_si256(reinterpret_cast<__m256i*>(line + (p0 + k) * PromptTile::rows + r0), v[k]);
            }
        }
    }
}

namespace {

using TokensKernel = void (*)(const PromptTile&, const PromptInput&, std::size_t, std::size_t, float*, std::size_t);

struct TokensKernels {
    std::size_t wide;  // tokens of the widest kernel
    TokensKernel many;
    TokensKernel two;
    TokensKernel one;
};

// The widest kernel's tokens at a time, then pairs and singles, over the tile's halves.
void promptTile(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                std::size_t stride, const TokensKernels& kernels)
{
    for (std::size_t half = 0; half < 2 && 8 * half < tile.validRows; ++half) {
        std::size_t t = begin;
        for (; t + kernels.wide <= end; t += kernels.wide)
            kernels.many(tile, input, t, half, y, stride);
        for (; t + 2 <= end; t += 2)
            kernels.two(tile, input, t, half, y, stride);
        for (; t < end; ++t)
            kernels.one(tile, input, t, half, y, stride);
    }
}

}  // namespace

void promptTileAvx2(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                    std::size_t stride)
{
    static constexpr TokensKernels kernels{4, promptTokensAvx2<4>, promptTokensAvx2<2>, promptTokensAvx2<1>};
    promptTile(tile, input, begin, end, y, stride, kernels);
}

void promptTileAvxVnni(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                       std::size_t stride)
{
    static constexpr TokensKernels kernels{4, promptTokensAvxVnni<4>, promptTokensAvxVnni<2>, promptTokensAvxVnni<1>};
    promptTile(tile, input, begin, end, y, stride, kernels);
}

}  // namespace pellora::Kernels::Internal

#endif
