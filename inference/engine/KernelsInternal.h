#pragma once

// What the kernel files share: the vector headers, the kernels of each instruction set
// (attention, float tiles, the small vector helpers, the prompt products' tiles, the decode
// products), the lane-generic templates the AVX2 and AVX-512 files instantiate, and the table of
// one path's kernels. Kernels.cpp fills the tables and plans; KernelsPortable.cpp is the
// reference the tests compare the vector paths with.

#include "inference/engine/Kernels.h"
#include "inference/engine/PromptInput.h"
#include "inference/engine/WeightMatrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#if defined(__x86_64__)
// GCC 12's AVX-512 header makes its "undefined" vectors by self-initialisation, which its own
// uninitialised-use warnings then report at every reduction and min/max.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#define PELLORA_X86 1
#endif

namespace pellora::Kernels::Internal {

// ---- attention, float weights and the small vector helpers -----------------------------------
// Each path's table (PathKernels, below) names the ones it runs.

// Positions per block of the tiled prompt attention.
constexpr std::size_t promptKeyBlock = 64;

float dotPortable(const float* a, const float* b, std::size_t n);
float sumOfPortable(const float* a, std::size_t n);
void addScaledPortable(float alpha, const float* x, std::size_t n, float* y);
void rmsNormPortable(const float* x, const float* weight, std::size_t size, float eps, float* out);
// Kernels::attendStretch and Kernels::attendPrompt for any head size.
void attendStretchPortable(const float* queries, std::size_t heads, const float* keys, const float* values,
                           std::size_t stride, std::size_t first, std::size_t last, std::size_t dim, float scale,
                           float* maxima, float* totals, float* outputs, float* scores);
void attendPromptPortable(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                          const float* keys, const float* values, std::size_t stride, std::size_t visible,
                          std::size_t dim, float scale, float* outputs, std::size_t outputStride, float* scratch);
// Y[t * stride + r] = rows[r] · x[t] for a tile of rows (pointers to their values) and n inputs.
void floatTilePortable(const float* const* rows, std::size_t rowCount, const float* x, std::size_t n, std::size_t cols,
                       std::size_t stride, float* y);

#if PELLORA_X86
// The sum of the eight lanes.
__attribute__((target("avx2,fma"))) inline float hsum(__m256 v)
{
    __m128 low = _mm256_castps256_ps128(v);
    __m128 high = _mm256_extractf128_ps(v, 1);
    low = _mm_add_ps(low, high);
    low = _mm_add_ps(low, _mm_movehl_ps(low, low));
    low = _mm_add_ss(low, _mm_shuffle_ps(low, low, 1));
    return _mm_cvtss_f32(low);
}

// Sums of four vectors: lane i of the result's low four is the sum of vector i.
__attribute__((target("avx512f"))) inline __m128 reduceFour(__m512 a, __m512 b, __m512 c, __m512 d)
{
    // 16 -> 8 lanes each, pairs interleaved
    const __m512 ab = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x44), _mm512_shuffle_f32x4(a, b, 0xEE));
    const __m512 cd = _mm512_add_ps(_mm512_shuffle_f32x4(c, d, 0x44), _mm512_shuffle_f32x4(c, d, 0xEE));
    // ab: a0 a1 b0 b1 (128-bit lanes); fold the halves: a b c d, four lanes each
    const __m512 abcd = _mm512_add_ps(_mm512_shuffle_f32x4(ab, cd, 0x88), _mm512_shuffle_f32x4(ab, cd, 0xDD));
    // each 128-bit lane now holds four partial sums of one vector
    const __m512 pairs = _mm512_add_ps(abcd, _mm512_permute_ps(abcd, 0x4E));
    const __m512 singles = _mm512_add_ps(pairs, _mm512_permute_ps(pairs, 0xB1));
    // lane 0 of every 128-bit lane
    const __m512i pick = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm512_castps512_ps128(_mm512_permutexvar_ps(pick, singles));
}

float dotAvx2(const float* a, const float* b, std::size_t n);
float sumOfAvx2(const float* a, std::size_t n);
void addScaledAvx2(float alpha, const float* x, std::size_t n, float* y);
// The vector attention and float tiles are only sound inlined (see Capabilities).
// attendStretch for head sizes that are a multiple of the vector width (8, 16).
void attendStretchAvx2(const float* queries, std::size_t heads, const float* keys, const float* values,
                       std::size_t stride, std::size_t first, std::size_t last, std::size_t dim, float scale,
                       float* maxima, float* totals, float* outputs, float* scores);
void attendStretchAvx512(const float* queries, std::size_t heads, const float* keys, const float* values,
                         std::size_t stride, std::size_t first, std::size_t last, std::size_t dim, float scale,
                         float* maxima, float* totals, float* outputs, float* scores);
// attendPrompt for head sizes that are a multiple of four.
void attendPromptAvx2(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                      const float* keys, const float* values, std::size_t stride, std::size_t visible, std::size_t dim,
                      float scale, float* outputs, std::size_t outputStride, float* scratch);
void attendPromptAvx512(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                        const float* keys, const float* values, std::size_t stride, std::size_t visible,
                        std::size_t dim, float scale, float* outputs, std::size_t outputStride, float* scratch);
void floatTileAvx2(const float* const* rows, std::size_t rowCount, const float* x, std::size_t n, std::size_t cols,
                   std::size_t stride, float* y);
void floatTileAvx512(const float* const* rows, std::size_t rowCount, const float* x, std::size_t n, std::size_t cols,
                     std::size_t stride, float* y);

// The terms of e^x for x <= 0 (softmax arguments), to about one unit in the last place:
// x = n ln2 + r with |r| <= ln2 / 2, e^r = 1 + r + r^2 P(r), 2^n through the exponent bits.
struct ExpTerms {
    static constexpr float lowest = -87.0f;  // e^-87 is still a normal float
    static constexpr float log2e = 1.44269504088896341f;
    // ln 2 in two parts so that n ln2 is exact enough
    static constexpr float ln2High = 0.693359375f;
    static constexpr float ln2Low = -2.12194440e-4f;
    static constexpr float polynomial[]
        = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
};

// The lane-generic kernels below are written once against a lanes type L, the vector operations
// for one width (Avx2Lanes in KernelsAvx2.cpp, Avx512Lanes in KernelsAvx512.cpp): V, width,
// zero, set1, load, store, add, sub, mul, max, fmadd, fnmadd, roundNearest, power (2^n), sum,
// largest, sumsOfFour, and the register blocking (scoreKeys, valueDims, floatTokens). The lanes'
// functions are not forced inline so that the shared kernels can call them; the per-width entry
// points inline everything (flatten).

// The shared kernels pass vectors between functions compiled for the baseline; that is never an
// actual call, as the entry points inline all of it (and all of it has internal linkage: the lanes
// types live in unnamed namespaces). GCC reports this at the end of the file that instantiates
// them, too, so KernelsAvx2.cpp and KernelsAvx512.cpp turn the warning off for their whole file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// clang checks the vector ABI of a template before inlining it into its caller's target, and
// refuses vectors in one compiled for the baseline; so under clang the lane-generic templates
// carry the AVX2 target themselves, and the AVX-512 lanes (which would need a second target) are
// left out: clang builds (the fuzz builds) attend with AVX2.
#if defined(__clang__)
#define PELLORA_LANES_TARGET __attribute__((target("avx2,fma")))
#else
#define PELLORA_LANES_TARGET
#endif

template <typename L>
PELLORA_LANES_TARGET inline typename L::V expNonPositive(typename L::V x)
{
    x = L::max(x, L::set1(ExpTerms::lowest));
    const auto n = L::roundNearest(L::mul(x, L::set1(ExpTerms::log2e)));
    auto r = L::fnmadd(n, L::set1(ExpTerms::ln2High), x);
    r = L::fnmadd(n, L::set1(ExpTerms::ln2Low), r);
    auto p = L::set1(ExpTerms::polynomial[0]);
    for (std::size_t i = 1; i < std::size(ExpTerms::polynomial); ++i)
        p = L::fmadd(p, r, L::set1(ExpTerms::polynomial[i]));
    p = L::fmadd(p, L::mul(r, r), L::add(r, L::set1(1.0f)));
    return L::mul(p, L::power(n));
}

// Kernels::attendStretch for head sizes that are a multiple of the vector width.
template <typename L>
PELLORA_LANES_TARGET inline void attendStretchWith(const float* queries, std::size_t heads, const float* keys,
                                                   const float* values, std::size_t stride, std::size_t first,
                                                   std::size_t last, std::size_t dim, float scale, float* maxima,
                                                   float* totals, float* outputs, float* scores)
{
    constexpr std::size_t w = L::width;
    constexpr std::size_t outputVectors = 64 / w;  // 64 output values a pass
    const std::size_t length = last - first;
    for (std::size_t j = 0; j < heads; ++j) {
        const float* q = queries + j * dim;
        float* row = scores + j * length;
        // Scores four positions at a time. The first head reads the keys from memory (the cache
        // has long left the caches since the last step), so it asks for them ahead of use and for
        // the values it will need next.
        std::size_t i = 0;
        for (; i + 4 <= length; i += 4) {
            const float* k0 = keys + (first + i) * stride;
            if (j == 0) {
                constexpr std::size_t ahead = 16;  // positions
                for (std::size_t line = 0; line < 4 * dim; line += 16) {
                    __builtin_prefetch(k0 + ahead * stride + line);
                    __builtin_prefetch(values + (first + i) * stride + line);
                }
            }
            auto a0 = L::zero();
            auto a1 = L::zero();
            auto a2 = L::zero();
            auto a3 = L::zero();
            for (std::size_t d = 0; d < dim; d += w) {
                const auto qv = L::load(q + d);
                a0 = L::fmadd(L::load(k0 + d), qv, a0);
                a1 = L::fmadd(L::load(k0 + stride + d), qv, a1);
                a2 = L::fmadd(L::load(k0 + 2 * stride + d), qv, a2);
                a3 = L::fmadd(L::load(k0 + 3 * stride + d), qv, a3);
            }
            _mm_storeu_ps(row + i, _mm_mul_ps(L::sumsOfFour(a0, a1, a2, a3), _mm_set1_ps(scale)));
        }
        for (; i < length; ++i)
            row[i] = dotAvx2(q, keys + (first + i) * stride, dim) * scale;
        auto largest = L::set1(-INFINITY);
        std::size_t t = 0;
        for (; t + w <= length; t += w)
            largest = L::max(largest, L::load(row + t));
        float maximum = L::largest(largest);
        for (; t < length; ++t)
            maximum = std::max(maximum, row[t]);
        const auto maximumVector = L::set1(maximum);
        auto sum = L::zero();
        for (t = 0; t + w <= length; t += w) {
            const auto e = expNonPositive<L>(L::sub(L::load(row + t), maximumVector));
            L::store(row + t, e);
            sum = L::add(sum, e);
        }
        float total = L::sum(sum);
        for (; t < length; ++t) {
            row[t] = std::exp(row[t] - maximum);
            total += row[t];
        }
        maxima[j] = maximum;
        totals[j] = total;
        // The output, 64 values a pass; two positions per step where the registers allow.
        constexpr bool paired = outputVectors <= 4;
        for (std::size_t d0 = 0; d0 < dim; d0 += 64) {
            const std::size_t vectors = std::min<std::size_t>(outputVectors, (dim - d0) / w);
            typename L::V acc[outputVectors];
            typename L::V other[outputVectors];
            for (std::size_t c = 0; c < outputVectors; ++c)
                acc[c] = other[c] = L::zero();
            std::size_t p = 0;
            if constexpr (paired) {
                for (; p + 2 <= length; p += 2) {
                    const auto w0 = L::set1(row[p]);
                    const auto w1 = L::set1(row[p + 1]);
                    const float* v0 = values + (first + p) * stride + d0;
                    for (std::size_t c = 0; c < vectors; ++c) {
                        acc[c] = L::fmadd(w0, L::load(v0 + w * c), acc[c]);
                        other[c] = L::fmadd(w1, L::load(v0 + stride + w * c), other[c]);
                    }
                }
            }
            for (; p < length; ++p) {
                const auto weight = L::set1(row[p]);
                const float* v = values + (first + p) * stride + d0;
                for (std::size_t c = 0; c < vectors; ++c)
                    acc[c] = L::fmadd(weight, L::load(v + w * c), acc[c]);
            }
            for (std::size_t c = 0; c < vectors; ++c)
                L::store(outputs + j * dim + d0 + w * c, paired ? L::add(acc[c], other[c]) : acc[c]);
        }
    }
}

// ---- prompt attention in tiles ------------------------------------------------------------------

// A block of query rows (a few tokens times the query heads of one key/value head) against the
// cached positions one block of promptKeyBlock at a time, with a running maximum and sum per row
// (online softmax), so that no more than one block of scores exists at once. The rows lie across
// the vector lanes (the queries and outputs are held transposed, dim × rows), so that the block's
// maxima, exponentials, sums and rescaling run in whole vectors and no sum runs across lanes.

// The register block of both products: out[i][lanes] (+)= sum over n < length of
// a[i * aItem + n * aStep] * b[n * bStep + lanes], for I items and C vectors of lanes.
template <typename L, std::size_t I, int C>
PELLORA_LANES_TARGET inline void outerProducts(const float* a, std::size_t aItem, std::size_t aStep, const float* b,
                                               std::size_t bStep, std::size_t length, float* out, std::size_t outItem,
                                               bool accumulate)
{
    constexpr std::size_t w = L::width;
    typename L::V acc[I][C];
#pragma GCC unroll 4
    for (std::size_t i = 0; i < I; ++i)
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c)
            acc[i][c] = accumulate ? L::load(out + i * outItem + w * c) : L::zero();
    for (std::size_t n = 0; n < length; ++n) {
        typename L::V v[C];
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c)
            v[c] = L::load(b + n * bStep + w * c);
#pragma GCC unroll 4
        for (std::size_t i = 0; i < I; ++i) {
            const auto factor = L::set1(a[i * aItem + n * aStep]);
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c)
                acc[i][c] = L::fmadd(factor, v[c], acc[i][c]);
        }
    }
#pragma GCC unroll 4
    for (std::size_t i = 0; i < I; ++i)
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c)
            L::store(out + i * outItem + w * c, acc[i][c]);
}

// One block's products for the row vectors [r0, r0 + C w): the scores st[j][rows] = K_j · qt[.][rows],
// L::scoreKeys keys at a time, or the outputs ot[d][rows] += sum over j of V_j[d] * st[j][rows],
// L::valueDims dimensions at a time.
template <typename L, int C>
PELLORA_LANES_TARGET inline void promptBlockRows(bool scores, const float* qt, std::size_t rowStride, std::size_t r0,
                                                 const float* block, std::size_t stride, std::size_t count,
                                                 std::size_t dim, float* st, float* ot)
{
    constexpr std::size_t keys = L::scoreKeys;
    constexpr std::size_t dims = L::valueDims;
    if (scores) {
        std::size_t j = 0;
        for (; j + keys <= count; j += keys)
            outerProducts<L, keys, C>(block + j * stride, stride, 1, qt + r0, rowStride, dim, st + j * rowStride + r0,
                                      rowStride, false);
        for (; j < count; ++j)
            outerProducts<L, 1, C>(block + j * stride, stride, 1, qt + r0, rowStride, dim, st + j * rowStride + r0,
                                   rowStride, false);
    } else {
        for (std::size_t d = 0; d < dim; d += dims)
            outerProducts<L, dims, C>(block + d, 1, stride, st + r0, rowStride, count, ot + d * rowStride + r0,
                                      rowStride, true);
    }
}

template <typename L>
PELLORA_LANES_TARGET inline void promptBlock(bool scores, const float* qt, std::size_t rowStride, const float* block,
                                             std::size_t stride, std::size_t count, std::size_t dim, float* st,
                                             float* ot)
{
    constexpr std::size_t w = L::width;
    for (std::size_t r0 = 0; r0 < rowStride; r0 += 4 * w) {
        switch ((rowStride - r0) / w) {
        case 1: promptBlockRows<L, 1>(scores, qt, rowStride, r0, block, stride, count, dim, st, ot); break;
        case 2: promptBlockRows<L, 2>(scores, qt, rowStride, r0, block, stride, count, dim, st, ot); break;
        case 3: promptBlockRows<L, 3>(scores, qt, rowStride, r0, block, stride, count, dim, st, ot); break;
        default: promptBlockRows<L, 4>(scores, qt, rowStride, r0, block, stride, count, dim, st, ot); break;
        }
    }
}

// Kernels::attendPrompt for head sizes that are a multiple of four.
template <typename L>
PELLORA_LANES_TARGET inline void attendPromptWith(const float* queries, std::size_t queryStride, std::size_t tokens,
                                                  std::size_t group, const float* keys, const float* values,
                                                  std::size_t stride, std::size_t visible, std::size_t dim, float scale,
                                                  float* outputs, std::size_t outputStride, float* scratch)
{
    constexpr std::size_t w = L::width;
    const std::size_t rows = tokens * group;
    const std::size_t rowStride = (rows + w - 1) / w * w;
    float* qt = scratch;
    float* ot = qt + dim * rowStride;
    float* st = ot + dim * rowStride;
    float* maxima = st + promptKeyBlock * rowStride;
    float* totals = maxima + rowStride;
    for (std::size_t d = 0; d < dim; ++d) {
        for (std::size_t r = 0; r < rows; ++r)
            qt[d * rowStride + r] = queries[r / group * queryStride + r % group * dim + d] * scale;
        for (std::size_t r = rows; r < rowStride; ++r)
            qt[d * rowStride + r] = 0.f;
    }
    std::fill(ot, ot + dim * rowStride, 0.f);
    std::fill(maxima, maxima + rowStride, -INFINITY);
    std::fill(totals, totals + rowStride, 0.f);
    const std::size_t end = visible + tokens - 1;  // positions the last token sees
    for (std::size_t start = 0; start < end; start += promptKeyBlock) {
        const std::size_t count = std::min(promptKeyBlock, end - start);
        promptBlock<L>(true, qt, rowStride, keys + start * stride, stride, count, dim, st, ot);
        // Token t sees the positions before visible + t: a position p at or past `visible` is
        // hidden from the first p - visible + 1 tokens, a leading run of rows.
        auto hiddenRows = [&](std::size_t j) {
            const std::size_t p = start + j;
            return p < visible ? 0 : group * std::min(tokens, p - visible + 1);
        };
        const bool masked = start + count > visible;
        if (masked)
            for (std::size_t j = 0; j < count; ++j)
                std::fill(st + j * rowStride, st + j * rowStride + hiddenRows(j), -INFINITY);
        for (std::size_t r = 0; r < rowStride; r += w) {
            auto largest = L::set1(-INFINITY);
            for (std::size_t j = 0; j < count; ++j)
                largest = L::max(largest, L::load(st + j * rowStride + r));
            // The first block is visible to every row, so the running maximum is finite from then
            // on and the correction of the first block is exp(-inf) = 0 of nothing.
            const auto previous = L::load(maxima + r);
            const auto now = L::max(previous, largest);
            const auto correction = expNonPositive<L>(L::sub(previous, now));
            L::store(maxima + r, now);
            auto sum = L::zero();
            for (std::size_t j = 0; j < count; ++j) {
                const auto e = expNonPositive<L>(L::sub(L::load(st + j * rowStride + r), now));
                L::store(st + j * rowStride + r, e);
                sum = L::add(sum, e);
            }
            L::store(totals + r, L::fmadd(L::load(totals + r), correction, sum));
            for (std::size_t d = 0; d < dim; ++d)
                L::store(ot + d * rowStride + r, L::mul(L::load(ot + d * rowStride + r), correction));
        }
        // The vector exponential stops at e^-87: hidden positions weigh exactly nothing.
        if (masked)
            for (std::size_t j = 0; j < count; ++j) {
                float* p = st + j * rowStride;
                std::fill(p, p + hiddenRows(j), 0.f);
            }
        promptBlock<L>(false, qt, rowStride, values + start * stride, stride, count, dim, st, ot);
    }
    for (std::size_t r = 0; r < rows; ++r) {
        const float inverse = 1.0f / totals[r];
        float* o = outputs + r / group * outputStride + r % group * dim;
        for (std::size_t d = 0; d < dim; ++d)
            o[d] = ot[d * rowStride + r] * inverse;
    }
}

// ---- float weights in prompt steps -------------------------------------------------------------

// Y[t][r] = rows[r] · x[t] for R rows and T inputs: each loaded vector is used R or T times from
// registers.
template <typename L, int R, int T>
PELLORA_LANES_TARGET inline void floatTileBlock(const float* const* rows, const float* x, std::size_t cols,
                                                std::size_t stride, float* y)
{
    constexpr std::size_t w = L::width;
    const std::size_t vectorCols = cols / w * w;
    typename L::V acc[R][T];
#pragma GCC unroll 8
    for (int i = 0; i < R; ++i)
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
            acc[i][t] = L::zero();
    for (std::size_t k = 0; k < vectorCols; k += w) {
        typename L::V xv[T];
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
            xv[t] = L::load(x + t * cols + k);
#pragma GCC unroll 8
        for (int i = 0; i < R; ++i) {
            const auto wv = L::load(rows[i] + k);
#pragma GCC unroll 8
            for (int t = 0; t < T; ++t)
                acc[i][t] = L::fmadd(wv, xv[t], acc[i][t]);
        }
    }
    for (int i = 0; i < R; ++i)
        for (int t = 0; t < T; ++t) {
            float sum = L::sum(acc[i][t]);
            for (std::size_t k = vectorCols; k < cols; ++k)
                sum += rows[i][k] * x[t * cols + k];
            y[t * stride + i] = sum;
        }
}

template <typename L, int T>
PELLORA_LANES_TARGET inline void floatTileTokens(const float* const* rows, std::size_t rowCount, const float* x,
                                                 std::size_t cols, std::size_t stride, float* y)
{
    std::size_t r = 0;
    for (; r + 4 <= rowCount; r += 4)
        floatTileBlock<L, 4, T>(rows + r, x, cols, stride, y + r);
    for (; r < rowCount; ++r)
        floatTileBlock<L, 1, T>(rows + r, x, cols, stride, y + r);
}

// Y[t][r] for a tile of rows (pointers to their values) and n inputs.
template <typename L>
PELLORA_LANES_TARGET inline void floatTileWith(const float* const* rows, std::size_t rowCount, const float* x,
                                               std::size_t n, std::size_t cols, std::size_t stride, float* y)
{
    constexpr int T = L::floatTokens;
    std::size_t t = 0;
    for (; t + T <= n; t += T)
        floatTileTokens<L, T>(rows, rowCount, x + t * cols, cols, stride, y + t * stride);
    for (; t < n; ++t)
        floatTileTokens<L, 1>(rows, rowCount, x + t * cols, cols, stride, y + t * stride);
}
#pragma GCC diagnostic pop
#endif

// Sixteen rows of a quantised weight unpacked for the prompt products, so that a kernel reads
// them once per group of tokens from cache: the unsigned codes as bytes with each run of four
// inputs of the 16 rows side by side ([cols / 4][16 rows][4], one 64-byte vector per four
// inputs: the unsigned operand of vpdpbusd and vpmaddubsw), and the scales and biases per group
// ([groups][16 rows]). Rows past the matrix are zero.
struct PromptTile {
    static constexpr std::size_t rows = 16;
    std::uint8_t* codes = nullptr;  // 64-byte aligned
    float* scales = nullptr;
    float* biases = nullptr;
    // The weights dequantised ([cols][16 rows]), on the paths that multiply prompts in float.
    float* values = nullptr;
    std::size_t cols = 0;
    std::size_t groupSize = 0;
    std::size_t validRows = 0;
    int bits = 0;

    static std::size_t codeCount(std::size_t cols) { return cols * rows; }
    static std::size_t scaleCount(std::size_t cols, std::size_t groupSize) { return cols / groupSize * rows; }
    static std::size_t valueCount(std::size_t cols) { return cols * rows; }
};

// Rows [firstRow, firstRow + 16) of `weight` into `tile`, whose buffers are sized for its columns.
using PromptTileUnpack = void (*)(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void unpackPromptTile(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
// The tile's shape, scales and biases, and zero codes for the rows past the matrix: what an
// unpacking of the codes leaves to others.
void unpackPromptScales(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);

// y[t * stride + r] for the tile's valid rows r and tokens t in [begin, end): the rows' products
// with the rounded inputs (per block: the digits' integer sums joined in float), plus bias times
// the rounded inputs' sum per group.
using PromptTileKernel = void (*)(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end,
                                  float* y, std::size_t stride);
void promptTilePortable(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                        std::size_t stride);
#if PELLORA_X86
// PromptInput::quantizeToken with vectors.
void quantizePromptTokenAvx2(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums);
void quantizePromptTokenAvx512(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums);
void promptTileAvx2(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                    std::size_t stride);
void promptTileAvxVnni(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                       std::size_t stride);
// Prompt products of quantised weights in float, on paths whose byte products cost more than
// fused multiply-adds (AVX2: vpmaddubsw, vpmaddwd and an add per digit, three digits an input):
// each unpacked tile dequantised once into its values, which then multiply the step's float
// inputs, none of them rounded. y[t * stride + r] for the valid rows r and tokens [begin, end).
void unpackPromptValuesAvx2(PromptTile& tile);
constexpr std::size_t promptValuesTokens = 6;  // tokens per step of the values kernel
void promptValuesTileAvx2(const PromptTile& tile, const float* x, std::size_t begin, std::size_t end, float* y,
                          std::size_t stride);
// unpackPromptTile with vectors, for rows of whole runs of 16 words (others take the reference).
void unpackPromptTileAvx2(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void unpackPromptTileAvx512(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void promptTileAvx512(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                      std::size_t stride);
#endif

// ---- decode products ---------------------------------------------------------------------------
// Rows [begin, end) of W x into out[0, end - begin), each from the input prepared for its kernel
// and, for the quantised layouts, the exact group sums of the input.

// A quantised row's product with x, word by word; and a row in input order (readRow).
float quantizedDotPortable(const WeightMatrix& weight, std::size_t row, const float* x);
void dequantizeRowPortable(const WeightMatrix& weight, std::size_t row, float* out);

// 4-bit rows with groups of 64 or 128 on AVX-512 VNNI: blocks of 128 inputs, each rounded input
// vnniBlockBytes long (see KernelsAvx512.cpp).
constexpr std::size_t vnniBlock = 128;
constexpr std::size_t vnniBlockBytes = 384;

#if PELLORA_X86
// A scale or bias widened (halves with F16C, which every AVX2 processor has).
template <WeightMatrix::ScaleType T>
__attribute__((target("f16c"))) inline float widenScale(typename WeightMatrix::Scale<T>::Value value)
{
    if constexpr (T == WeightMatrix::ScaleType::f16)
        return _cvtsh_ss(value);
    else
        return WeightMatrix::Scale<T>::widen(value);
}

// Float products of quantised rows on AVX2, which read 32 inputs at a time in the interleaved
// order their unpacking yields the values in: the input permuted the same way once per product.
void permuteNarrowInput(const float* x, std::size_t cols, int bits, float* out);
void narrowRowsAvx2(const WeightMatrix& weight, const float* input, const float* groupSums, float* out,
                    std::size_t begin, std::size_t end);

// Decode products of 4-bit rows (groups of 64 or more) in integers on AVX2: the input rounded to
// integers v of at most 2^22 - 1 in magnitude with one scale, split into three signed base-256
// digits, stored per 64 inputs as the top digits of the even inputs, of the odd ones, then the
// middle and low digits likewise (32-byte aligned); the weights' nibbles are the unsigned operand
// of the byte products (vpmaddubsw), each 16-bit sum at most 2 * 2 * 15 * 128.
constexpr std::size_t integerDecodeInputs = 64;
constexpr std::size_t integerDecodeBytes = 192;
// Returns the scale of the codes.
float quantizeDecodeInputAvx2(const float* x, std::size_t cols, std::int8_t* bytes);
void integerRowsAvx2(const WeightMatrix& weight, const std::int8_t* xq, float inputScale, const float* groupSums,
                     float* out, std::size_t begin, std::size_t end);

// Returns the scale of the sums. The AVX2 code writes the same bytes, for AVX-VNNI processors,
// whose 256-bit byte products take the same input.
float quantizeVnniInputAvx512(const float* x, std::size_t cols, std::int8_t* bytes);
float quantizeVnniInputAvx2(const float* x, std::size_t cols, std::int8_t* bytes);
void vnniRowsAvx512(const WeightMatrix& weight, const std::int8_t* xq, float inputScale, const float* groupSums,
                    float* out, std::size_t begin, std::size_t end);
void vnniRowsAvxVnni(const WeightMatrix& weight, const std::int8_t* xq, float inputScale, const float* groupSums,
                     float* out, std::size_t begin, std::size_t end);
#endif

// ---- the kernels of a path ---------------------------------------------------------------------
// Every path has one table of its kernels, filled once; setting the path (Kernels::forcePath, or
// the widest at first use) makes its table the active one, and a product reads its kernels from
// the table it started with, so that no kernel chooses the path again.

using AttendStretchKernel = void (*)(const float* queries, std::size_t heads, const float* keys, const float* values,
                                     std::size_t stride, std::size_t first, std::size_t last, std::size_t dim,
                                     float scale, float* maxima, float* totals, float* outputs, float* scores);
using AttendPromptKernel
    = void (*)(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group, const float* keys,
               const float* values, std::size_t stride, std::size_t visible, std::size_t dim, float scale,
               float* outputs, std::size_t outputStride, float* scratch);
using FloatTileKernel = void (*)(const float* const* rows, std::size_t rowCount, const float* x, std::size_t n,
                                 std::size_t cols, std::size_t stride, float* y);
using PromptValuesUnpack = void (*)(PromptTile& tile);
using PromptValuesKernel = void (*)(const PromptTile& tile, const float* x, std::size_t begin, std::size_t end,
                                    float* y, std::size_t stride);
using PromptTokenQuantizer
    = void (*)(const float* x, std::size_t cols, std::int8_t* digits, float* scales, float* sums);
using DecodeInputQuantizer = float (*)(const float* x, std::size_t cols, std::int8_t* bytes);
using ByteRowsKernel = void (*)(const WeightMatrix& weight, const std::int8_t* xq, float inputScale,
                                const float* groupSums, float* out, std::size_t begin, std::size_t end);

// An attention kernel for head sizes that are a multiple of `dims`.
template <typename Kernel>
struct HeadSizeKernel {
    std::size_t dims;
    Kernel kernel;
};

// The first of `kernels` that takes heads of `dim` values; the last takes every size.
template <typename Kernel, std::size_t N>
Kernel forHeadSize(const std::array<HeadSizeKernel<Kernel>, N>& kernels, std::size_t dim)
{
    for (const auto& [dims, kernel] : kernels)
        if (dim % dims == 0)
            return kernel;
    return kernels.back().kernel;
}

struct PathKernels {
    Path path;
    float (*dot)(const float* a, const float* b, std::size_t n);
    float (*sumOf)(const float* a, std::size_t n);
    void (*addScaled)(float alpha, const float* x, std::size_t n, float* y);
    // Widest first, ending in the portable kernel.
    std::array<HeadSizeKernel<AttendStretchKernel>, 3> attendStretch;
    std::array<HeadSizeKernel<AttendPromptKernel>, 2> attendPrompt;
    FloatTileKernel floatTile;
    // Prompt products of quantised weights.
    PromptTokenQuantizer quantizePromptToken;
    PromptTileUnpack unpackPromptTile;
    PromptTileKernel promptTile;
    // Or, where not null, the tiles' dequantised values against the float inputs.
    PromptValuesUnpack unpackPromptValues;
    PromptValuesKernel promptValuesTile;
    // Decode products of quantised rows in the vector layouts: null on the paths that never take
    // the layout (the portable path takes none; the byte products need AVX-512 VNNI or AVX-VNNI).
    void (*permuteNarrowInput)(const float* x, std::size_t cols, int bits, float* out);
    void (*narrowRows)(const WeightMatrix& weight, const float* input, const float* groupSums, float* out,
                       std::size_t begin, std::size_t end);
    DecodeInputQuantizer quantizeDecodeInput;
    ByteRowsKernel integerRows;
    DecodeInputQuantizer quantizeVnniInput;
    ByteRowsKernel vnniRows;
};

// The table of the path set last.
const PathKernels& activeKernels();

// What a build and a processor offer the paths.
struct Capabilities {
    // Vector kernels built for x86-64 with optimisation: the vector attention and float tiles
    // pass vectors between functions built for different instruction sets, which is only sound
    // once the optimiser has inlined it all.
    bool vectorBuild;
    bool avx2;
    bool avxVnni;
    bool avx512;
};
// The paths that `capabilities` run, narrowest first.
std::vector<Path> runnablePaths(const Capabilities& capabilities);

}  // namespace pellora::Kernels::Internal
