#include "inference/engine/KernelsInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if PELLORA_X86

namespace pellora::Kernels::Internal {

// ---- attention, float weights and the small vector helpers -----------------------------------

// The lane-generic kernels pass vectors by value, which GCC reports at the end of the file (see
// KernelsInternal.h).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The sixteen-lane operations of the lane-generic kernels (KernelsInternal.h).
#if !defined(__clang__)  // see PELLORA_LANES_TARGET
struct Avx512Lanes {
    using V = __m512;
    static constexpr std::size_t width = 16;
    static constexpr std::size_t scoreKeys = 4;
    static constexpr std::size_t valueDims = 4;
    static constexpr int floatTokens = 6;
    __attribute__((target("avx512f"))) static V zero() { return _mm512_setzero_ps(); }
    __attribute__((target("avx512f"))) static V set1(float v) { return _mm512_set1_ps(v); }
    __attribute__((target("avx512f"))) static V load(const float* p) { return _mm512_loadu_ps(p); }
    __attribute__((target("avx512f"))) static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    __attribute__((target("avx512f"))) static V add(V a, V b) { return _mm512_add_ps(a, b); }
    __attribute__((target("avx512f"))) static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    __attribute__((target("avx512f"))) static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    __attribute__((target("avx512f"))) static V max(V a, V b) { return _mm512_max_ps(a, b); }
    __attribute__((target("avx512f"))) static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    __attribute__((target("avx512f"))) static V fnmadd(V a, V b, V c) { return _mm512_fnmadd_ps(a, b, c); }
    __attribute__((target("avx512f"))) static V roundNearest(V v)
    {
        return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    __attribute__((target("avx512f"))) static V power(V n)
    {
        return _mm512_castsi512_ps(
            _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23));
    }
    __attribute__((target("avx512f"))) static float sum(V v) { return _mm512_reduce_add_ps(v); }
    __attribute__((target("avx512f"))) static float largest(V v) { return _mm512_reduce_max_ps(v); }
    __attribute__((target("avx512f"))) static __m128 sumsOfFour(V a, V b, V c, V d) { return reduceFour(a, b, c, d); }
};
#endif

}  // namespace

__attribute__((target("avx512f"), flatten)) void attendStretchAvx512(const float* queries, std::size_t heads,
                                                                     const float* keys, const float* values,
                                                                     std::size_t stride, std::size_t first,
                                                                     std::size_t last, std::size_t dim, float scale,
                                                                     float* maxima, float* totals, float* outputs,
                                                                     float* scores)
{
#if defined(__clang__)
    // See PELLORA_LANES_TARGET.
    attendStretchAvx2(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals, outputs, scores);
#else
    attendStretchWith<Avx512Lanes>(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals,
                                   outputs, scores);
#endif
}

__attribute__((target("avx512f"), flatten)) void attendPromptAvx512(const float* queries, std::size_t queryStride,
                                                                    std::size_t tokens, std::size_t group,
                                                                    const float* keys, const float* values,
                                                                    std::size_t stride, std::size_t visible,
                                                                    std::size_t dim, float scale, float* outputs,
                                                                    std::size_t outputStride, float* scratch)
{
#if defined(__clang__)
    // See PELLORA_LANES_TARGET.
    attendPromptAvx2(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale, outputs,
                     outputStride, scratch);
#else
    attendPromptWith<Avx512Lanes>(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale,
                                  outputs, outputStride, scratch);
#endif
}

__attribute__((target("avx512f"), flatten)) void floatTileAvx512(const float* const* rows, std::size_t rowCount,
                                                                 const float* x, std::size_t n, std::size_t cols,
                                                                 std::size_t stride, float* y)
{
#if defined(__clang__)
    // See PELLORA_LANES_TARGET.
    floatTileAvx2(rows, rowCount, x, n, cols, stride, y);
#else
    floatTileWith<Avx512Lanes>(rows, rowCount, x, n, cols, stride, y);
#endif
}

namespace {

inline std::int32_t quadAt(const std::int8_t* digits)
{
    std::int32_t quad;
    std::memcpy(&quad, digits, sizeof quad);
    return quad;
}

// T tokens against the 16 rows of a tile, one 16-lane vector per token (a lane per row): each
// run of four inputs of the rows is one vector of unsigned codes, multiplied with the token's
// four digits broadcast (vpdpbusd), so the tile is read once for all T tokens and no sums run
// across lanes. Digit by digit within a block, the block's integer sums joined in float.
template <int T>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void promptTokensAvx512(const PromptTile& tile,
                                                                               const PromptInput& input,
                                                                               std::size_t first, float* y,
                                                                               std::size_t stride)
{
    constexpr std::size_t rows = PromptTile::rows;
    constexpr std::size_t block = PromptInput::blockSize;
    constexpr std::size_t group = PromptInput::tokenGroup;
    const std::size_t blocks = tile.cols / block;
    const std::size_t blocksPerGroup = tile.groupSize / block;
    // the T tokens are in one token group: one pointer reaches them all
    const std::int8_t* x = input.digitsOf(first);
    const float* scales = input.scalesOf(first);
    const float* sums = input.sumsOf(first);
    __m512 total[T];
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t)
        total[t] = _mm512_setzero_ps();
    const __m512 base = _mm512_set1_ps(128.f);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* w = tile.codes + b * block * rows;
        const std::int8_t* xb = x + b * PromptInput::blockStride;
        __m512 joined[T];
#pragma GCC unroll 3
        for (std::size_t d = 0; d < PromptInput::digitCount; ++d) {
            __m512i acc[T];
#pragma GCC unroll 16
            for (int t = 0; t < T; ++t)
                acc[t] = _mm512_setzero_si512();
#pragma GCC unroll 8
            for (std::size_t quad = 0; quad < block / 4; ++quad) {
                const __m512i weights = _mm512_load_si512(w + quad * 4 * rows);
                const std::int8_t* xq = xb + d * PromptInput::digitStride + quad * PromptInput::quadStride;
#pragma GCC unroll 16
                for (int t = 0; t < T; ++t)
                    acc[t] = _mm512_dpbusd_epi32(acc[t], weights, _mm512_set1_epi32(quadAt(xq + 4 * t)));
            }
#pragma GCC unroll 16
            for (int t = 0; t < T; ++t)
                joined[t] = d == 0 ? _mm512_cvtepi32_ps(acc[t])
                                   : _mm512_fmadd_ps(joined[t], base, _mm512_cvtepi32_ps(acc[t]));
        }
        const std::size_t g = b / blocksPerGroup;
        const __m512 rowScales = _mm512_loadu_ps(tile.scales + g * rows);
#pragma GCC unroll 16
        for (int t = 0; t < T; ++t)
            total[t]
                = _mm512_fmadd_ps(joined[t], _mm512_mul_ps(rowScales, _mm512_set1_ps(scales[b * group + t])), total[t]);
        if ((b + 1) % blocksPerGroup == 0) {
            const __m512 biases = _mm512_loadu_ps(tile.biases + g * rows);
#pragma GCC unroll 16
            for (int t = 0; t < T; ++t) {
                float sum = 0.f;
                for (std::size_t k = b + 1 - blocksPerGroup; k <= b; ++k)
                    sum += sums[k * group + t];
                total[t] = _mm512_fmadd_ps(biases, _mm512_set1_ps(sum), total[t]);
            }
        }
    }
    const __mmask16 valid = static_cast<__mmask16>((1u << tile.validRows) - 1u);
#pragma GCC unroll 16
    for (int t = 0; t < T; ++t)
        _mm512_mask_storeu_ps(y + (first + t) * stride, valid, total[t]);
}

// Sixteen digits, four inputs at a time, to their places in a token group.
__attribute__((target("avx512f,avx512bw"))) inline void storeQuads(std::int8_t* at, __m128i digits)
{
    for (int k = 0; k < 4; ++k) {
        const std::int32_t quad = _mm_extract_epi32(digits, 0);
        std::memcpy(at + k * PromptInput::quadStride, &quad, sizeof quad);
        digits = _mm_srli_si128(digits, 4);
    }
}

// The four nibbles of each 16-bit value as the four bytes of its 32-bit lane.
__attribute__((target("avx512f,avx512bw"))) inline __m512i spreadNibbles(__m512i v)
{
    const __m512i n0 = _mm512_and_si512(v, _mm512_set1_epi32(0xF));
    const __m512i n1 = _mm512_and_si512(_mm512_slli_epi32(v, 4), _mm512_set1_epi32(0xF00));
    const __m512i n2 = _mm512_and_si512(_mm512_slli_epi32(v, 8), _mm512_set1_epi32(0xF0000));
    const __m512i n3 = _mm512_and_si512(_mm512_slli_epi32(v, 12), _mm512_set1_epi32(0xF000000));
    return _mm512_or_si512(_mm512_or_si512(n0, n1), _mm512_or_si512(n2, n3));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) void quantizePromptTokenAvx512(const float* x, std::size_t cols,
                                                                           std::int8_t* digits, float* scales,
                                                                           float* sums)
{
    constexpr std::size_t block = PromptInput::blockSize;
    static_assert(block == 32 && PromptInput::digitCount == 3);
    const __m512 largestCode = _mm512_set1_ps(static_cast<float>(PromptInput::largestCode));
    const __m512i half = _mm512_set1_epi32(64);
    const __m512i digitMask = _mm512_set1_epi32(127);
    for (std::size_t b = 0; b < cols / block; ++b) {
        const float* xb = x + b * block;
        std::int8_t* top = digits + b * PromptInput::blockStride;
        const __m512 v0 = _mm512_loadu_ps(xb);
        const __m512 v1 = _mm512_loadu_ps(xb + 16);
        // max gives its second operand for NaN: NaN inputs drop out, as with fmax
        const float largest = _mm512_reduce_max_ps(
            _mm512_max_ps(_mm512_abs_ps(v1), _mm512_max_ps(_mm512_abs_ps(v0), _mm512_setzero_ps())));
        const float scale = std::isfinite(largest) ? largest / static_cast<float>(PromptInput::largestCode) : 0.f;
        const float inverse = scale > 0.f ? 1.f / scale : 0.f;
        const __m512 inverseVector = _mm512_set1_ps(inverse);
        for (std::size_t part = 0; part < 2; ++part) {
            const __m512 v = _mm512_mul_ps(part ? v1 : v0, inverseVector);
            const __mmask16 number = _mm512_cmp_ps_mask(v, v, _CMP_ORD_Q);
            const __m512 clamped = _mm512_min_ps(
                _mm512_max_ps(_mm512_maskz_mov_ps(number, v), _mm512_sub_ps(_mm512_setzero_ps(), largestCode)),
                largestCode);
            __m512i code
                = _mm512_cvtps_epi32(_mm512_roundscale_ps(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
            for (std::size_t d = PromptInput::digitCount; d-- > 0;) {
                const __m512i digit = _mm512_sub_epi32(_mm512_and_si512(_mm512_add_epi32(code, half), digitMask), half);
                storeQuads(top + d * PromptInput::digitStride + 4 * part * PromptInput::quadStride,
                           _mm512_cvtepi32_epi8(digit));
                code = _mm512_srai_epi32(_mm512_sub_epi32(code, digit), 7);
            }
        }
        // In input order, as the reference adds them.
        float sum = 0.f;
        for (std::size_t i = 0; i < block; ++i)
            sum += xb[i];
        scales[b * PromptInput::tokenGroup] = scale;
        sums[b * PromptInput::tokenGroup] = sum;
    }
}

__attribute__((target("avx512f,avx512bw"))) void unpackPromptTileAvx512(const WeightMatrix& w, std::size_t firstRow,
                                                                        PromptTile& tile)
{
    const std::size_t words = w.wordsPerRow();
    if (words % WeightMatrix::tileRunWords != 0) {
        unpackPromptTile(w, firstRow, tile);
        return;
    }
    unpackPromptScales(w, firstRow, tile);
    auto* slots = reinterpret_cast<std::int32_t*>(tile.codes);
    // Sixteen runs of four inputs of one row go to sixteen lines of the tile, one slot each.
    const __m512i lines = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(PromptTile::rows));
    const std::size_t perWord = static_cast<std::size_t>(8 / w.bits);  // runs of four inputs per word
    for (std::size_t word = 0; word < words; word += WeightMatrix::tileRunWords) {
        std::int32_t* line = slots + word * perWord * PromptTile::rows;
        for (std::size_t r = 0; r < tile.validRows; ++r) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(w.rowWords(firstRow + r, word));
            if (w.bits == 4) {
                // each 16 bits of a word: four inputs
                for (std::size_t part = 0; part < 2; ++part) {
                    const __m512i v = _mm512_cvtepu16_epi32(
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * part)));
                    _mm512_i32scatter_epi32(line + 16 * part * PromptTile::rows + r, lines, spreadNibbles(v), 4);
                }
            } else {
                // each word: four inputs
                _mm512_i32scatter_epi32(line + r, lines, _mm512_loadu_si512(bytes), 4);
            }
        }
    }
}

void promptTileAvx512(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                      std::size_t stride)
{
    constexpr std::size_t group = PromptInput::tokenGroup;
    for (std::size_t t = begin; t < end;) {
        const std::size_t groupEnd = std::min(end, (t / group + 1) * group);
        if (groupEnd - t == group) {
            promptTokensAvx512<group>(tile, input, t, y, stride);
            t = groupEnd;
            continue;
        }
        for (; t + 4 <= groupEnd; t += 4)
            promptTokensAvx512<4>(tile, input, t, y, stride);
        for (; t + 2 <= groupEnd; t += 2)
            promptTokensAvx512<2>(tile, input, t, y, stride);
        for (; t < groupEnd; ++t)
            promptTokensAvx512<1>(tile, input, t, y, stride);
    }
}

}  // namespace pellora::Kernels::Internal

#endif
