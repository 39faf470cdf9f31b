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
        std::int32_t codes = 0;
        for (std::size_t part = 0; part < 2; ++part) {
            const __m512 v = _mm512_mul_ps(part ? v1 : v0, inverseVector);
            const __mmask16 number = _mm512_cmp_ps_mask(v, v, _CMP_ORD_Q);
            const __m512 clamped = _mm512_min_ps(
                _mm512_max_ps(_mm512_maskz_mov_ps(number, v), _mm512_sub_ps(_mm512_setzero_ps(), largestCode)),
                largestCode);
            __m512i code
                = _mm512_cvtps_epi32(_mm512_roundscale_ps(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
            codes += _mm512_reduce_add_epi32(code);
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
        sums[b * PromptInput::tokenGroup] = PromptInput::roundedSum(scale, codes, largest, sum);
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

// ---- decode products ---------------------------------------------------------------------------

namespace {

using ScaleType = WeightMatrix::ScaleType;
template <ScaleType T>
using ScaleValue = typename WeightMatrix::Scale<T>::Value;

// 4-bit rows with groups of 64 or 128 are read 128 inputs (64 bytes) at a time as integers. Byte
// k of a block holds q of input 2k in its low nibble and of input 2k+1 in its high one; the two
// are taken apart by masking alone, as q and 16 q. The input is rounded to integers v of at most
// 2^18 - 1 in magnitude with one float scale (a rounding error of at most 2^-19 of its largest
// magnitude), and even inputs are stored as 16 v, so that sum(q x) = scale / 16 * sum over
// bytes of (q or 16 q) * (16 v or v), exactly in int32. The codes are split into three signed
// base-256 digits (the weights are the unsigned operand of the byte products), stored per block
// as the top digits of the even inputs, of the odd ones, then the middle and low digits
// likewise: 384 bytes. The byte products take far fewer instructions than the float kernel,
// which leaves the core free to stream weights.

// Returns the scale of the sums (scale / 16).
}  // namespace

__attribute__((target("avx512f,avx512bw"))) float quantizeVnniInputAvx512(const float* x, std::size_t cols,
                                                                          std::int8_t* bytes)
{
    constexpr float largest = 262143.f;  // 2^18 - 1
    const __m512 largestCode = _mm512_set1_ps(largest);
    const __m512 smallestCode = _mm512_set1_ps(-largest);
    const __m512i bias = _mm512_set1_epi32(128);
    const __m512i byteMask = _mm512_set1_epi32(0xFF);
    const __m512i evenInputs = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i oddInputs = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    // a signed digit: ((v + 128) mod 256) - 128, and what is left of v above it
    auto digit = [&](__m512i v, __m512i & rest) __attribute__((target("avx512f,avx512bw")))
    {
        const __m512i d = _mm512_sub_epi32(_mm512_and_si512(_mm512_add_epi32(v, bias), byteMask), bias);
        rest = _mm512_srai_epi32(_mm512_sub_epi32(v, d), 8);
        return d;
    };
    __m512 largestSoFar = _mm512_setzero_ps();
    for (std::size_t i = 0; i < cols; i += 16)
        largestSoFar = _mm512_max_ps(largestSoFar, _mm512_abs_ps(_mm512_loadu_ps(x + i)));
    const float scale = _mm512_reduce_max_ps(largestSoFar) / largest;
    const __m512 inverse = _mm512_set1_ps(scale > 0.f ? 1.f / scale : 0.f);
    for (std::size_t block = 0; block < cols / vnniBlock; ++block) {
        const float* xb = x + block * vnniBlock;
        std::int8_t* out = bytes + block * vnniBlockBytes;
        for (std::size_t j = 0; j < vnniBlock / 32; ++j) {
            const __m512 first = _mm512_loadu_ps(xb + 32 * j);
            const __m512 second = _mm512_loadu_ps(xb + 32 * j + 16);
            for (std::size_t odd = 0; odd < 2; ++odd) {
                const __m512 values = _mm512_permutex2var_ps(first, odd ? oddInputs : evenInputs, second);
                // min/max give the second operand for NaN, so NaN ends up as the largest code
                const __m512 clamped
                    = _mm512_max_ps(_mm512_min_ps(_mm512_mul_ps(values, inverse), largestCode), smallestCode);
                __m512i v = _mm512_cvtps_epi32(clamped);  // to nearest, ties to even
                if (!odd)
                    v = _mm512_slli_epi32(v, 4);
                __m512i rest;
                const __m512i low = digit(v, rest);
                const __m512i middle = digit(rest, rest);
                const std::size_t at = 64 * odd + 16 * j;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm512_cvtepi32_epi8(rest));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 128 + at), _mm512_cvtepi32_epi8(middle));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 256 + at), _mm512_cvtepi32_epi8(low));
            }
        }
    }
    return scale / 16.f;
}

namespace {

// Up to 16 scales or biases (the lanes of `mask`), widened; the other lanes zero.
template <ScaleType T>
__attribute__((target("avx512f,avx512bw,f16c"))) inline __m512 loadScales512(const ScaleValue<T>* values,
                                                                             __mmask16 mask)
{
    if constexpr (T == ScaleType::f32) {
        return _mm512_maskz_loadu_ps(mask, values);
    } else {
        const __m256i raw = _mm512_castsi512_si256(_mm512_maskz_loadu_epi16(mask, values));
        if constexpr (T == ScaleType::f16)
            return _mm512_cvtph_ps(raw);
        else
            return _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_cvtepu16_epi32(raw), 16));
    }
}

// The group scales of block b in lane order: one group of 128, or two of 64 (lanes 0-7, 8-15).
template <int GroupsPerBlock, ScaleType T>
__attribute__((target("avx512f,avx512bw,f16c"))) inline __m512 blockScale512(const ScaleValue<T>* scales, std::size_t b,
                                                                             __m512i halves)
{
    if constexpr (GroupsPerBlock == 1) {
        return _mm512_set1_ps(widenScale<T>(scales[b]));
    } else if constexpr (T == ScaleType::f32) {
        const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(scales + 2 * b)));
        return _mm512_permutexvar_ps(halves, _mm512_castps128_ps512(pair));
    } else {
        std::uint32_t bits;
        std::memcpy(&bits, scales + 2 * b, sizeof bits);
        const __m128i raw = _mm_cvtsi32_si128(static_cast<int>(bits));
        const __m128 pair
            = T == ScaleType::f16 ? _mm_cvtph_ps(raw) : _mm_castsi128_ps(_mm_unpacklo_epi16(_mm_setzero_si128(), raw));
        return _mm512_permutexvar_ps(halves, _mm512_castps128_ps512(pair));
    }
}

// The input digits of one block, in registers.
struct VnniInput {
    __m512i topEven, topOdd, middleEven, middleOdd, lowEven, lowOdd;
};

// sum of (q or 16 q) * code over one row's block as 16 int32 lanes (lane j: inputs 8j to 8j+7):
// the top digits' sum, shifted, takes the middle digits' products, and so on. At most
// 8 * 15 * 2^22 in magnitude, well inside int32.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) inline __m512i vnniBlockSum(const std::uint32_t* packed,
                                                                                   __m512i lowNibbles,
                                                                                   __m512i highNibbles,
                                                                                   const VnniInput& x)
{
    const __m512i bytes = _mm512_loadu_si512(packed);
    const __m512i even = _mm512_and_si512(bytes, lowNibbles);
    const __m512i odd = _mm512_and_si512(bytes, highNibbles);
    __m512i sum = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), even, x.topEven), odd, x.topOdd);
    sum = _mm512_slli_epi32(sum, 8);
    sum = _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(sum, even, x.middleEven), odd, x.middleOdd);
    sum = _mm512_slli_epi32(sum, 8);
    return _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(sum, even, x.lowEven), odd, x.lowOdd);
}

// How far ahead of the rows being read the kernel asks for weights: the hardware prefetchers
// alone leave the core waiting on memory when all cores stream at once. (A prefetch never
// faults, so running past the end of the weights is harmless.)
constexpr std::size_t prefetchBytes = 4096;

// Rows [begin, end) into out[0, end - begin), four at a time (a short last step repeats its
// last row and drops the twins).
template <int GroupsPerBlock, ScaleType T>
__attribute__((target("avx512f,avx512bw,avx512vnni,f16c"))) void vnniRowsWith(const WeightMatrix& w,
                                                                              const std::int8_t* xq, float inputScale,
                                                                              const float* groupSums, float* out,
                                                                              std::size_t begin, std::size_t end)
{
    constexpr std::size_t rowsPerStep = 4;
    const __m512i lowNibbles = _mm512_set1_epi8(0x0F);
    const __m512i highNibbles = _mm512_set1_epi8(static_cast<char>(0xF0));
    const __m512i halves = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const std::size_t groups = w.groupsPerRow();
    const std::size_t blocks = w.cols / vnniBlock;
    for (std::size_t r = begin; r < end; r += rowsPerStep) {
        const std::size_t rows[rowsPerStep]
            = {r, std::min(r + 1, end - 1), std::min(r + 2, end - 1), std::min(r + 3, end - 1)};
        // Tiles hold the four rows' blocks side by side; otherwise each row is a stream of its own.
        const std::uint32_t* p0 = w.rowWords(rows[0], 0);
        const std::uint32_t* p1 = w.rowWords(rows[1], 0);
        const std::uint32_t* p2 = w.rowWords(rows[2], 0);
        const std::uint32_t* p3 = w.rowWords(rows[3], 0);
        const std::size_t blockWords = (w.tiled ? WeightMatrix::tileRows : 1) * WeightMatrix::tileRunWords;
        const ScaleValue<T>* s0 = w.scaleRow<T>(rows[0]);
        const ScaleValue<T>* s1 = w.scaleRow<T>(rows[1]);
        const ScaleValue<T>* s2 = w.scaleRow<T>(rows[2]);
        const ScaleValue<T>* s3 = w.scaleRow<T>(rows[3]);
        __m512 t0 = _mm512_setzero_ps();
        __m512 t1 = _mm512_setzero_ps();
        __m512 t2 = _mm512_setzero_ps();
        __m512 t3 = _mm512_setzero_ps();
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::int8_t* xb = xq + b * vnniBlockBytes;
            const VnniInput input{_mm512_loadu_si512(xb),       _mm512_loadu_si512(xb + 64),
                                  _mm512_loadu_si512(xb + 128), _mm512_loadu_si512(xb + 192),
                                  _mm512_loadu_si512(xb + 256), _mm512_loadu_si512(xb + 320)};
            const std::size_t at = blockWords * b;
            _mm_prefetch(reinterpret_cast<const char*>(p0 + at) + prefetchBytes, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p1 + at) + prefetchBytes, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p2 + at) + prefetchBytes, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p3 + at) + prefetchBytes, _MM_HINT_T0);
            t0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(vnniBlockSum(p0 + at, lowNibbles, highNibbles, input)),
                                 blockScale512<GroupsPerBlock, T>(s0, b, halves), t0);
            t1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(vnniBlockSum(p1 + at, lowNibbles, highNibbles, input)),
                                 blockScale512<GroupsPerBlock, T>(s1, b, halves), t1);
            t2 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(vnniBlockSum(p2 + at, lowNibbles, highNibbles, input)),
                                 blockScale512<GroupsPerBlock, T>(s2, b, halves), t2);
            t3 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(vnniBlockSum(p3 + at, lowNibbles, highNibbles, input)),
                                 blockScale512<GroupsPerBlock, T>(s3, b, halves), t3);
        }
        __m512 totals[rowsPerStep] = {t0, t1, t2, t3};
        // bias * sum(x), group by group, from the exact input, after the input scale
        const __m512 scaleOfInput = _mm512_set1_ps(inputScale);
        for (std::size_t i = 0; i < rowsPerStep; ++i) {
            __m512 total = _mm512_mul_ps(totals[i], scaleOfInput);
            const ScaleValue<T>* biases = w.biasRow<T>(rows[i]);
            for (std::size_t g = 0; g < groups; g += 16) {
                const __mmask16 m = groups - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (groups - g)) - 1u);
                total
                    = _mm512_fmadd_ps(loadScales512<T>(biases + g, m), _mm512_maskz_loadu_ps(m, groupSums + g), total);
            }
            totals[i] = total;
        }
        alignas(16) float results[rowsPerStep];
        _mm_store_ps(results, reduceFour(totals[0], totals[1], totals[2], totals[3]));
        for (std::size_t i = 0; i < rowsPerStep && r + i < end; ++i)
            out[r + i - begin] = results[i];
    }
}

}  // namespace

void vnniRowsAvx512(const WeightMatrix& w, const std::int8_t* xq, float inputScale, const float* groupSums, float* out,
                    std::size_t begin, std::size_t end)
{
    w.withScaleType([&](auto type) {
        if (w.groupSize == 64)
            vnniRowsWith<2, type()>(w, xq, inputScale, groupSums, out, begin, end);
        else
            vnniRowsWith<1, type()>(w, xq, inputScale, groupSums, out, begin, end);
    });
}

}  // namespace pellora::Kernels::Internal

#endif
