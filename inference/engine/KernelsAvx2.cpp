/*
 * Kernels for x86 processors with AVX2, some with AVX-VNNI: vector helpers, attention, and matrix
 * products over float or quantised weights. Prompt products unpack 16 rows of weights into a tile,
 * then either multiply its byte codes with digits of the quantised input or expand it to floats
 * and multiply those. Decode products read the packed rows directly, with a float input in
 * permuted order or with an input split into signed byte digits. An input quantiser, its byte
 * layout and the scale it hands over belong to one row kernel and have to be used together, before
 * that kernel runs. Weights are code * scale + bias per group, so the kernels sum code products
 * first and add bias times the group's input sum apart. Nothing here checks the processor: a
 * caller may pick these functions only where the instructions exist.
 */
#include "inference/engine/KernelsInternal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if PELLORA_X86

namespace pellora::Kernels::Internal {

// ---- attention, float weights and the small vector helpers -----------------------------------

// The lane-generic kernels pass vectors by value, which GCC reports at the end of the file (see
// KernelsInternal.h).
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__((target("avx2,fma"))) float dotAvx2(const float* a, const float* b, std::size_t n)
{
    // Two accumulators keep consecutive FMAs independent, so one need not wait for the result of
    // the other. The additions run in another order than in a plain loop, so the last bits of the
    // result may differ from it.
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
    }
    // Runs at most once, as fewer than 16 values remain. For n = 27 the loop above takes 0 to 15,
    // this one 16 to 23 and the scalar tail 24 to 26; n = 0 skips all three and gives 0.
    for (; i + 8 <= n; i += 8)
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    float sum = hsum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

__attribute__((target("avx2,fma"))) float sumOfAvx2(const float* a, std::size_t n)
{
    // Same two-chain scheme as dotAvx2 but without a single-vector step in between, so the scalar
    // tail may take up to 15 values: n = 31 is one vector pass and 15 scalar adds.
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        acc0 = _mm256_add_ps(acc0, _mm256_loadu_ps(a + i));
        acc1 = _mm256_add_ps(acc1, _mm256_loadu_ps(a + i + 8));
    }
    float sum = hsum(_mm256_add_ps(acc0, acc1));
    for (; i < n; ++i)
        sum += a[i];
    return sum;
}

// Adds alpha * x to y in place. Each step loads its eight values of y before storing them, so x
// may be the same array as y, but a y shifted a few elements against x would read results already
// written.
__attribute__((target("avx2,fma"))) void addScaledAvx2(float alpha, const float* x, std::size_t n, float* y)
{
    const __m256 a = _mm256_set1_ps(alpha);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

namespace {

// The eight-lane operations of the lane-generic kernels (KernelsInternal.h).
struct Avx2Lanes {
    using V = __m256;
    // The templates take their step sizes from these constants. Three inputs times four rows, for
    // instance, are twelve running sums, which leaves four of the sixteen AVX2 registers for
    // weights and broadcast inputs.
    static constexpr std::size_t width = 8;
    // register blocking of the prompt attention: keys per score step, dimensions per value step
    static constexpr std::size_t scoreKeys = 2;
    static constexpr std::size_t valueDims = 2;
    // inputs per step of the float prompt products (four rows each)
    static constexpr int floatTokens = 3;
    __attribute__((target("avx2,fma"))) static V zero() { return _mm256_setzero_ps(); }
    __attribute__((target("avx2,fma"))) static V set1(float v) { return _mm256_set1_ps(v); }
    __attribute__((target("avx2,fma"))) static V load(const float* p) { return _mm256_loadu_ps(p); }
    __attribute__((target("avx2,fma"))) static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    __attribute__((target("avx2,fma"))) static V add(V a, V b) { return _mm256_add_ps(a, b); }
    __attribute__((target("avx2,fma"))) static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    __attribute__((target("avx2,fma"))) static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    // The operand order matters for NaN: the instruction returns b when either one is NaN, so a
    // NaN in a is dropped while a NaN in b stays.
    __attribute__((target("avx2,fma"))) static V max(V a, V b) { return _mm256_max_ps(a, b); }
    __attribute__((target("avx2,fma"))) static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    // Computes c - a * b with a single rounding; fmadd above is a * b + c.
    __attribute__((target("avx2,fma"))) static V fnmadd(V a, V b, V c) { return _mm256_fnmadd_ps(a, b, c); }
    __attribute__((target("avx2,fma"))) static V roundNearest(V v)
    {
        // Ties go to the even number (2.5 becomes 2, 3.5 becomes 4), whatever rounding mode the
        // thread has set, and no inexact exception is raised.
        return _mm256_round_ps(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    }
    // 2^n for whole n in range
    __attribute__((target("avx2,fma"))) static V power(V n)
    {
        // Writes n + 127 straight into the exponent field of a float: n = 3 gives 130 << 23 =
        // 0x41000000, which is 8.0. Only n from -126 to 127 yields 2^n; -127 gives 0 and 128 gives
        // infinity, so a caller has to clamp first.
        return _mm256_castsi256_ps(
            _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23));
    }
    __attribute__((target("avx2,fma"))) static float sum(V v) { return hsum(v); }
    __attribute__((target("avx2,fma"))) static float largest(V v)
    {
        // Folds eight lanes to four, then to two and to one, taking the maximum of the two parts
        // each time.
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
    }
    __attribute__((target("avx2,fma"))) static __m128 sumsOfFour(V a, V b, V c, V d)
    {
        // Two levels of horizontal adds leave, in each 128-bit half, one partial sum per argument
        // in the order a, b, c, d. Adding the halves completes them, so lane 0 of the result is
        // the whole sum of a and lane 3 that of d.
        const __m256 abcd = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
        return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
    }
};

}  // namespace

// The flatten attribute inlines the template and its lane operations into this function, where the
// AVX2 target holds. Without it the small operations could stay calls that pass vectors by value.
__attribute__((target("avx2,fma"), flatten)) void attendStretchAvx2(const float* queries, std::size_t heads,
                                                                    const float* keys, const float* values,
                                                                    std::size_t stride, std::size_t first,
                                                                    std::size_t last, std::size_t dim, float scale,
                                                                    float* maxima, float* totals, float* outputs,
                                                                    float* scores)
{
    attendStretchWith<Avx2Lanes>(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals, outputs,
                                 scores);
}

__attribute__((target("avx2,fma"), flatten)) void attendPromptAvx2(const float* queries, std::size_t queryStride,
                                                                   std::size_t tokens, std::size_t group,
                                                                   const float* keys, const float* values,
                                                                   std::size_t stride, std::size_t visible,
                                                                   std::size_t dim, float scale, float* outputs,
                                                                   std::size_t outputStride, float* scratch)
{
    attendPromptWith<Avx2Lanes>(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale, outputs,
                                outputStride, scratch);
}

__attribute__((target("avx2,fma"), flatten)) void floatTileAvx2(const float* const* rows, std::size_t rowCount,
                                                                const float* x, std::size_t n, std::size_t cols,
                                                                std::size_t stride, float* y)
{
    floatTileWith<Avx2Lanes>(rows, rowCount, x, n, cols, stride, y);
}

namespace {

// 32 int32 lanes (four vectors) as 32 bytes in order.
__attribute__((target("avx2,fma"))) inline __m256i packBytes(const __m256i* v)
{
    // The pack instructions work within 128-bit halves, so the bytes come out as runs of four in
    // the order v0 low, v1 low, v2 low, v3 low, v0 high and so on; the permutation puts them back.
    // Lane 4 of v[0] lands at byte 16 and is moved to byte 4. Packing saturates, so the values
    // must already lie within -128 to 127.
    const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Reads four digits as one 32-bit value that can be broadcast to all lanes. The copy goes through
// memcpy because the bytes need not be aligned and may not be read through an int32 pointer.
inline std::int32_t quadAt(const std::int8_t* digits)
{
    std::int32_t quad;
    std::memcpy(&quad, digits, sizeof quad);
    return quad;
}

}  // namespace

// T tokens against one half (8 rows) of a tile, as the AVX-512 kernel does with all 16: one
// 8-lane vector per token, a lane per row. DOT adds the byte products of the unsigned codes and
// the signed digits, four per 32-bit lane: vpmaddubsw, vpmaddwd with ones and an add on AVX2
// (no pair sum passes 2 * 255 * 64), one vpdpbusd with AVX-VNNI. With SHORT_SUMS, 4-bit codes
// add a block's pair sums in 16 bits and widen them once. (A macro, as the two differ in their
// target and GCC would fuse the AVX2 sequence on the wider one.)
#define PELLORA_PROMPT_TOKENS_AVX2(NAME, TARGET, DOT, SHORT_SUMS)                                                      \
    template <int T>                                                                                                   \
    __attribute__((target(TARGET))) void NAME(const PromptTile& tile, const PromptInput& input, std::size_t first,     \
                                              std::size_t half, float* y, std::size_t stride)                          \
    {                                                                                                                  \
        constexpr std::size_t rows = PromptTile::rows;                                                                 \
        constexpr std::size_t block = PromptInput::blockSize;                                                          \
        const std::size_t blocks = tile.cols / block;                                                                  \
        const std::size_t blocksPerGroup = tile.groupSize / block;                                                     \
        const std::size_t lane0 = 8 * half;                                                                            \
        constexpr std::size_t group = PromptInput::tokenGroup;                                                         \
        const std::int8_t* x = input.digitsOf(first);                                                                  \
        const float* scales = input.scalesOf(first);                                                                   \
        const float* sums = input.sumsOf(first);                                                                       \
        __m256 total[T];                                                                                               \
        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) total[t] = _mm256_setzero_ps();                            \
        for (std::size_t b = 0; b < blocks; ++b) {                                                                     \
            const std::uint8_t* w = tile.codes + b * block * rows + 4 * lane0;                                         \
            const std::size_t g = b / blocksPerGroup;                                                                  \
            const __m256 rowScales = _mm256_loadu_ps(tile.scales + g * rows + lane0);                                  \
            _Pragma("GCC unroll 3") for (std::size_t d = 0; d < PromptInput::digitCount; ++d)                          \
            {                                                                                                          \
                __m256i acc[T];                                                                                        \
                _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) acc[t] = _mm256_setzero_si256();                   \
                const std::int8_t* xd = x + b * PromptInput::blockStride + d * PromptInput::digitStride;               \
                if (SHORT_SUMS && tile.bits == 4) {                                                                    \
                    /* 4-bit codes: a block's pair sums stay within 16 bits (8 * 2 * 15 * 64); unrolled */             \
                    /* further, GCC keeps the products of all eight quads live and spills them */                      \
                    __m256i pairs[T];                                                                                  \
                    _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) pairs[t] = _mm256_setzero_si256();             \
                    _Pragma("GCC unroll 2") for (std::size_t quad = 0; quad < block / 4; ++quad)                       \
                    {                                                                                                  \
                        const __m256i weights                                                                          \
                            = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + quad * 4 * rows));                \
                        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) pairs[t] = _mm256_add_epi16(               \
                            pairs[t],                                                                                  \
                            _mm256_maddubs_epi16(                                                                      \
                                weights, _mm256_set1_epi32(quadAt(xd + quad * PromptInput::quadStride + 4 * t))));     \
                    }                                                                                                  \
                    _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) acc[t]                                         \
                        = _mm256_madd_epi16(pairs[t], _mm256_set1_epi16(1));                                           \
                } else {                                                                                               \
                    _Pragma("GCC unroll 8") for (std::size_t quad = 0; quad < block / 4; ++quad)                       \
                    {                                                                                                  \
                        const __m256i weights                                                                          \
                            = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + quad * 4 * rows));                \
                        _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) acc[t] = DOT(                              \
                            acc[t], weights, _mm256_set1_epi32(quadAt(xd + quad * PromptInput::quadStride + 4 * t)));  \
                    }                                                                                                  \
                }                                                                                                      \
                /* each digit straight into the total with its place (128 per digit below it): */                      \
                /* fewer live vectors than joining the digits first */                                                 \
                const float place = d == 0 ? 16384.f : d == 1 ? 128.f : 1.f;                                           \
                _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t) total[t] = _mm256_fmadd_ps(                        \
                    _mm256_cvtepi32_ps(acc[t]),                                                                        \
                    _mm256_mul_ps(rowScales, _mm256_set1_ps(scales[b * group + t] * place)), total[t]);                \
            }                                                                                                          \
            if ((b + 1) % blocksPerGroup == 0) {                                                                       \
                const __m256 biases = _mm256_loadu_ps(tile.biases + g * rows + lane0);                                 \
                _Pragma("GCC unroll 8") for (int t = 0; t < T; ++t)                                                    \
                {                                                                                                      \
                    float sum = 0.f;                                                                                   \
                    for (std::size_t k = b + 1 - blocksPerGroup; k <= b; ++k)                                          \
                        sum += sums[k * group + t];                                                                    \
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

// The unsigned codes have to be the first operand of maddubs and the signed digits the second. Its
// pair sums saturate at 16 bits, which digits of -64 to 63 cannot reach even with 8-bit codes (2 *
// 255 * 64 = 32640 < 32767); that is why the prompt digits have seven bits and not eight.
// Multiplying with ones then adds neighbouring pairs into 32-bit lanes.
__attribute__((target("avx2,fma"))) inline __m256i byteDot(__m256i acc, __m256i codes, __m256i digits)
{
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(codes, digits), _mm256_set1_epi16(1)));
}

// Each digit's integer sum is converted to float and weighted with 16384, 128 or 1 on its way into
// the total, so digits 1, 2, 3 count as 16384 + 256 + 3 = 16643. The bias part follows once per
// group, from the group's input sums. The second variant passes false because its instruction adds
// byte products directly in 32 bits and gains nothing from 16-bit sums.
PELLORA_PROMPT_TOKENS_AVX2(promptTokensAvx2, "avx2,fma", byteDot, true)
PELLORA_PROMPT_TOKENS_AVX2(promptTokensAvxVnni, "avx2,fma,avxvnni", _mm256_dpbusd_avx_epi32, false)

}  // namespace

#undef PELLORA_PROMPT_TOKENS_AVX2

// Quantises one token in blocks of 32 inputs, each with its own scale: find the largest magnitude,
// round to integer codes, split the codes into three signed base-128 digits, and store them with
// the scale and the input sum. Inputs past the last whole block are not read, so cols has to be a
// multiple of 32. The three output pointers must already point at the token's own place within its
// token group.
__attribute__((target("avx2,fma"))) void quantizePromptTokenAvx2(const float* x, std::size_t cols, std::int8_t* digits,
                                                                 float* scales, float* sums)
{
    constexpr std::size_t block = PromptInput::blockSize;
    // The loops below are written out for four vectors of eight inputs, eight runs of four, and
    // three digits; another block size or digit count needs new code here.
    static_assert(block == 32 && PromptInput::digitCount == 3);
    const __m256 largestCode = _mm256_set1_ps(static_cast<float>(PromptInput::largestCode));
    const __m256 smallestCode = _mm256_set1_ps(-static_cast<float>(PromptInput::largestCode));
    // Clearing the sign bit gives the magnitude without a branch.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256i half = _mm256_set1_epi32(64);
    const __m256i digitMask = _mm256_set1_epi32(127);
    for (std::size_t b = 0; b < cols / block; ++b) {
        const float* xb = x + b * block;
        std::int8_t* top = digits + b * PromptInput::blockStride;
        __m256 v[4];
        // max gives its second operand for NaN: NaN inputs drop out, as with fmax
        __m256 largestSoFar = _mm256_setzero_ps();
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm256_loadu_ps(xb + 8 * k);
            largestSoFar = _mm256_max_ps(_mm256_and_ps(v[k], magnitude), largestSoFar);
        }
        // Reduces the eight running maxima to one, halving the vector at each step.
        __m128 m = _mm_max_ps(_mm256_castps256_ps128(largestSoFar), _mm256_extractf128_ps(largestSoFar, 1));
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        const float largest = _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
        // A block holding an infinity gets scale 0, as does a block of zeros, and its codes then
        // all become 0. Only the sum recorded further down still tells such a block from a zero
        // one.
        const float scale = std::isfinite(largest) ? largest / static_cast<float>(PromptInput::largestCode) : 0.f;
        // Guards the division for a zero scale, including one that underflowed from a tiny
        // maximum.
        const float inverse = scale > 0.f ? 1.f / scale : 0.f;
        const __m256 inverseVector = _mm256_set1_ps(inverse);
        __m256i code[4];
        for (int k = 0; k < 4; ++k) {
            const __m256 scaled = _mm256_mul_ps(v[k], inverseVector);
            // False where the product is NaN, from a NaN input, an infinity times 0, or 0 times an
            // inverse that overflowed. The mask turns those lanes into code 0 before clamping.
            const __m256 number = _mm256_cmp_ps(scaled, scaled, _CMP_ORD_Q);
            const __m256 clamped
                = _mm256_min_ps(_mm256_max_ps(_mm256_and_ps(scaled, number), smallestCode), largestCode);
            // The rounding mode is given explicitly, so the conversion after it is exact and the
            // codes do not depend on the thread's floating-point state.
            code[k] = _mm256_cvtps_epi32(_mm256_round_ps(clamped, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        }
        // the codes' sum: 32 codes of at most 2^20 in magnitude stay inside int32
        const __m256i codes8 = _mm256_add_epi32(_mm256_add_epi32(code[0], code[1]), _mm256_add_epi32(code[2], code[3]));
        // Adds the eight lane sums to one integer: the upper half onto the lower, then the upper
        // pair onto the lower pair, then the last two lanes.
        __m128i codes4 = _mm_add_epi32(_mm256_castsi256_si128(codes8), _mm256_extracti128_si256(codes8, 1));
        codes4 = _mm_add_epi32(codes4, _mm_shuffle_epi32(codes4, _MM_SHUFFLE(1, 0, 3, 2)));
        codes4 = _mm_add_epi32(codes4, _mm_shuffle_epi32(codes4, _MM_SHUFFLE(2, 3, 0, 1)));
        const std::int32_t codes = _mm_cvtsi128_si32(codes4);
        // Runs from the lowest digit to the highest, as each digit has to be taken off before the
        // next can be read. Digit 0 is the top one, which the product kernel weights with 16384.
        for (std::size_t d = PromptInput::digitCount; d-- > 0;) {
            __m256i digit[4];
            for (int k = 0; k < 4; ++k) {
                // Gives a digit from -64 to 63. For code 200: (200 + 64) & 127 = 8, less 64 is
                // -56. What remains is (200 + 56) / 128 = 2, and 2 * 128 - 56 is 200 again. Three
                // digits reach at most 63 * 16513 = 1040319, so a larger code would lose its top
                // part.
                digit[k] = _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(code[k], half), digitMask), half);
                // The difference is an exact multiple of 128, so the arithmetic shift divides
                // without rounding for negative codes too: -200 has the digit 56 and leaves -256 /
                // 128 = -2.
                code[k] = _mm256_srai_epi32(_mm256_sub_epi32(code[k], digit[k]), 7);
            }
            // eight runs of four inputs to their places in the token group
            alignas(32) std::int32_t quads[8];
            // After packing, the 32 digits lie in input order, so quads[q] holds those of inputs
            // 4q to 4q + 3.
            _mm256_store_si256(reinterpret_cast<__m256i*>(quads), packBytes(digit));
            // Quads are written a stride apart because the gaps belong to the other tokens of the
            // group. The product kernel finds token t at 4 * t within a stride.
            for (std::size_t q = 0; q < 8; ++q)
                std::memcpy(top + d * PromptInput::digitStride + q * PromptInput::quadStride, quads + q, 4);
        }
        // Summed from the inputs themselves and not from the rounded codes, so a NaN or an
        // infinity in the block shows up here although its code is 0.
        float sum = 0.f;
        for (std::size_t i = 0; i < block; ++i)
            sum += xb[i];
        // Steps of tokenGroup again leave room for the neighbouring tokens' scales and sums.
        scales[b * PromptInput::tokenGroup] = scale;
        // Receives the code sum beside the exact sum, so the value stored for the bias term can
        // take into account what rounding did to the block.
        sums[b * PromptInput::tokenGroup] = PromptInput::roundedSum(scale, codes, largest, sum);
    }
}

namespace {

// 8 × 8 32-bit values transposed: rows[i] lane k becomes rows[k] lane i.
__attribute__((target("avx2,fma"))) inline void transpose8(__m256i* rows)
{
    // First step: interleave the 32-bit values of neighbouring rows. Like the next step it works
    // within 128-bit halves, so lanes 0 to 3 and 4 to 7 stay apart until the end.
    __m256i t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(rows[i], rows[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(rows[i], rows[i + 1]);
    }
    // Joins pairs into fours: u[0] now holds lane 0 of rows 0 to 3 in its low half and lane 4 of
    // the same rows in its high half; u[4] holds the same for rows 4 to 7.
    __m256i u[8];
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    // Low halves of u[k] and u[k + 4] make lane k of all eight rows (0x20), high halves make lane
    // k + 4 (0x31).
    for (int k = 0; k < 4; ++k) {
        rows[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
        rows[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
    }
}

}  // namespace

// Expands the packed codes of up to 16 rows to one byte per code, arranged so that four successive
// inputs of a row form one 32-bit slot and the slots of the 16 rows lie next to each other. One
// vector load then gives the same four inputs of eight rows, which is what the byte products need.
__attribute__((target("avx2,fma"))) void unpackPromptTileAvx2(const WeightMatrix& w, std::size_t firstRow,
                                                              PromptTile& tile)
{
    const std::size_t words = w.wordsPerRow();
    // The vector loop takes whole runs of words only, so a row of any other length is left
    // entirely to the generic routine.
    if (words % WeightMatrix::tileRunWords != 0) {
        unpackPromptTile(w, firstRow, tile);
        return;
    }
    unpackPromptScales(w, firstRow, tile);
    // A slot is one row's four codes. The stores below are aligned ones, so tile.codes has to
    // start on a 32-byte boundary.
    auto* slots = reinterpret_cast<std::int32_t*>(tile.codes);
    // A 32-bit word holds two such runs with 4-bit codes and one with 8-bit codes.
    const std::size_t perWord = static_cast<std::size_t>(8 / w.bits);  // runs of four inputs per word
    const std::size_t slotsPerRun = WeightMatrix::tileRunWords * perWord;
    // Eight runs of four inputs of eight rows at a time, turned so that each run's rows are one vector.
    for (std::size_t word = 0; word < words; word += WeightMatrix::tileRunWords) {
        // Every slot position spans a whole set of PromptTile::rows slots, also when fewer rows
        // are valid.
        std::int32_t* line = slots + word * perWord * PromptTile::rows;
        // With eight valid rows or fewer the second half is not written; promptTile skips that
        // half as well.
        for (std::size_t r0 = 0; r0 < tile.validRows; r0 += 8) {
            // Row addresses are fetched anew for each run of words, since in a tiled matrix a row
            // is contiguous only within a run and other rows' runs lie between.
            const std::uint8_t* bytes[8];
            for (std::size_t i = 0; i < 8; ++i)
                bytes[i] = r0 + i < tile.validRows
                    ? reinterpret_cast<const std::uint8_t*>(w.rowWords(firstRow + r0 + i, word))
                    : nullptr;
            for (std::size_t s0 = 0; s0 < slotsPerRun; s0 += 8) {
                __m256i v[8];
                for (std::size_t i = 0; i < 8; ++i) {
                    if (!bytes[i]) {
                        v[i] = _mm256_setzero_si256();  // rows past the matrix stay zero
                    } else if (w.bits == 4) {
                        // each 16 bits of a word: four inputs, a nibble to a byte
                        const __m256i b = _mm256_cvtepu16_epi32(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes[i] + 2 * s0)));
                        // Shifts each nibble to the bottom of its own byte and masks the rest
                        // away. For b = 0x4321 the parts are 0x1, 0x200, 0x30000 and 0x4000000,
                        // together 0x04030201, so the lowest nibble, the first input, ends up in
                        // the lowest byte.
                        const __m256i n0 = _mm256_and_si256(b, _mm256_set1_epi32(0xF));
                        const __m256i n1 = _mm256_and_si256(_mm256_slli_epi32(b, 4), _mm256_set1_epi32(0xF00));
                        const __m256i n2 = _mm256_and_si256(_mm256_slli_epi32(b, 8), _mm256_set1_epi32(0xF0000));
                        const __m256i n3 = _mm256_and_si256(_mm256_slli_epi32(b, 12), _mm256_set1_epi32(0xF000000));
                        v[i] = _mm256_or_si256(_mm256_or_si256(n0, n1), _mm256_or_si256(n2, n3));
                    } else {
                        // each word: four inputs
                        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes[i] + 4 * s0));
                    }
                }
                // Before this v[i] holds eight slots of row i; afterwards v[k] holds slot s0 + k
                // of the eight rows.
                transpose8(v);
                for (std::size_t k = 0; k < 8; ++k)
                    _mm256_store_si256(reinterpret_cast<__m256i*>(line + (s0 + k) * PromptTile::rows + r0), v[k]);
            }
        }
    }
}

// Turns the codes of an unpacked tile into float weights, code * scale + bias, stored as 16 rows
// per input for valuesTokens. The tile's codes, scales and biases must have been filled before.
__attribute__((target("avx2,fma"))) void unpackPromptValuesAvx2(PromptTile& tile)
{
    constexpr std::size_t rows = PromptTile::rows;
    const __m256i low = _mm256_set1_epi32(0xFF);
    for (std::size_t quad = 0; quad < tile.cols / 4; ++quad) {
        // The group of the quad's four inputs: with groups of 64, quad 20 starts at input 80 and
        // so belongs to group 1. A group has to be a multiple of four inputs, or a quad would
        // straddle two scales.
        const std::size_t g = 4 * quad / tile.groupSize;
        for (std::size_t half = 0; half < 2; ++half) {
            // eight rows' four codes, a row per lane
            const __m256i codes
                = _mm256_load_si256(reinterpret_cast<const __m256i*>(tile.codes + (quad * rows + 8 * half) * 4));
            const __m256 scales = _mm256_loadu_ps(tile.scales + g * rows + 8 * half);
            const __m256 biases = _mm256_loadu_ps(tile.biases + g * rows + 8 * half);
            for (int i = 0; i < 4; ++i) {
                // Byte i of a slot is input 4 * quad + i, so shifting by 8 * i and masking picks
                // that input's code for eight rows at once.
                const __m256 q = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(codes, 8 * i), low));
                _mm256_storeu_ps(tile.values + (4 * quad + i) * rows + 8 * half, _mm256_fmadd_ps(q, scales, biases));
            }
        }
    }
}

namespace {

// T tokens against the 16 rows of a tile's values, two vectors of eight rows per token: each
// input of the rows is one pair of vectors, multiplied with the token's input broadcast. The
// sums run in stretches of 128 inputs, each added into the totals, so that no single sum
// carries the rounding of thousands of additions.
template <int T>
__attribute__((target("avx2,fma"))) inline void valuesTokens(const PromptTile& tile, const float* x, float* y,
                                                             std::size_t stride)
{
    constexpr std::size_t rows = PromptTile::rows;
    // Bounds how many additions a single running sum sees; the totals take one addition per
    // stretch.
    constexpr std::size_t stretch = 128;
    const std::size_t cols = tile.cols;
    // With six tokens the twelve running sums, two weight vectors and one broadcast input fill
    // fifteen of the sixteen vector registers, so another token would force values out to memory.
    __m256 total[T][2];
#pragma GCC unroll 6
    for (int t = 0; t < T; ++t)
        total[t][0] = total[t][1] = _mm256_setzero_ps();
    for (std::size_t k0 = 0; k0 < cols; k0 += stretch) {
        // The last stretch is shorter when cols is not a multiple of 128.
        const std::size_t k1 = std::min(cols, k0 + stretch);
        __m256 acc[T][2];
#pragma GCC unroll 6
        for (int t = 0; t < T; ++t)
            acc[t][0] = acc[t][1] = _mm256_setzero_ps();
#pragma GCC unroll 2
        for (std::size_t k = k0; k < k1; ++k) {
            // One input's weights for the 16 rows are loaded once and used for T tokens, which
            // spreads the cost of reading the tile.
            const __m256 w0 = _mm256_loadu_ps(tile.values + k * rows);
            const __m256 w1 = _mm256_loadu_ps(tile.values + k * rows + 8);
#pragma GCC unroll 6
            for (int t = 0; t < T; ++t) {
                // Inputs are stored token after token, cols apart, unlike the digit layout of
                // PromptInput, where the tokens of a group are interleaved.
                const __m256 xv = _mm256_broadcast_ss(x + t * cols + k);
                acc[t][0] = _mm256_fmadd_ps(w0, xv, acc[t][0]);
                acc[t][1] = _mm256_fmadd_ps(w1, xv, acc[t][1]);
            }
        }
#pragma GCC unroll 6
        for (int t = 0; t < T; ++t) {
            total[t][0] = _mm256_add_ps(total[t][0], acc[t][0]);
            total[t][1] = _mm256_add_ps(total[t][1], acc[t][1]);
        }
    }
#pragma GCC unroll 6
    for (int t = 0; t < T; ++t) {
        float* out = y + t * stride;
        // A full tile stores straight to the output. Otherwise only validRows values may be
        // written, as what lies behind them in y is not part of this tile's result.
        if (tile.validRows == rows) {
            _mm256_storeu_ps(out, total[t][0]);
            _mm256_storeu_ps(out + 8, total[t][1]);
        } else {
            alignas(32) float lanes[rows];
            _mm256_store_ps(lanes, total[t][0]);
            _mm256_store_ps(lanes + 8, total[t][1]);
            std::memcpy(out, lanes, tile.validRows * sizeof(float));
        }
    }
}

}  // namespace

// Tokens begin to end - 1 against one tile; x and y are addressed from token 0, so separate ranges
// of tokens can be computed independently. tile.values must already hold the result of
// unpackPromptValuesAvx2.
__attribute__((target("avx2,fma"))) void promptValuesTileAvx2(const PromptTile& tile, const float* x, std::size_t begin,
                                                              std::size_t end, float* y, std::size_t stride)
{
    // The switch below knows remainders of up to five, so this may be at most six; with more, some
    // tokens would be left without a result.
    constexpr int T = static_cast<int>(promptValuesTokens);
    std::size_t t = begin;
    for (; t + T <= end; t += T)
        valuesTokens<T>(tile, x + t * tile.cols, y + t * stride, stride);
    const float* xt = x + t * tile.cols;
    float* yt = y + t * stride;
    // The token count is a template argument, so the remainder selects one of five instances. With
    // steps of six, tokens 0 to 15 run as 6, 6 and then case 4.
    switch (end - t) {
    case 5: valuesTokens<5>(tile, xt, yt, stride); break;
    case 4: valuesTokens<4>(tile, xt, yt, stride); break;
    case 3: valuesTokens<3>(tile, xt, yt, stride); break;
    case 2: valuesTokens<2>(tile, xt, yt, stride); break;
    case 1: valuesTokens<1>(tile, xt, yt, stride); break;
    default: break;
    }
}

namespace {

using TokensKernel = void (*)(const PromptTile&, const PromptInput&, std::size_t, std::size_t, float*, std::size_t);

// Lets one driver serve both instruction sets. The field wide has to equal the token count that
// many was built with, because the driver advances by it.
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
    // Each half goes over the whole token range before the next begins. The second is skipped when
    // at most eight rows are valid, as it would have nothing to store.
    for (std::size_t half = 0; half < 2 && 8 * half < tile.validRows; ++half) {
        std::size_t t = begin;
        // Seven tokens with a widest kernel of four run as 4, 2 and 1. The tokens of one call must
        // lie in the same token group, since the kernel steps from one to the next by four bytes
        // within that group's digits; begin has to be chosen accordingly.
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
    // The leading 4 has to match the template argument of the entry after it. The kernels take
    // their input as laid out by quantizePromptTokenAvx2.
    static constexpr TokensKernels kernels{4, promptTokensAvx2<4>, promptTokensAvx2<2>, promptTokensAvx2<1>};
    promptTile(tile, input, begin, end, y, stride, kernels);
}

void promptTileAvxVnni(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                       std::size_t stride)
{
    // Takes the same tiles and the same digits as promptTileAvx2 and differs only in how byte
    // products are added up, so the two are interchangeable for a caller.
    static constexpr TokensKernels kernels{4, promptTokensAvxVnni<4>, promptTokensAvxVnni<2>, promptTokensAvxVnni<1>};
    promptTile(tile, input, begin, end, y, stride, kernels);
}

// ---- decode products ---------------------------------------------------------------------------

namespace {

using ScaleType = WeightMatrix::ScaleType;
template <ScaleType T>
using ScaleValue = typename WeightMatrix::Scale<T>::Value;

// The AVX2 code reads quantised rows 32 inputs at a time in an interleaved order (the order the
// unpacking yields the values in); inputs are permuted the same way once per product, which
// leaves every dot product unchanged.
inline std::size_t permutedSource(std::size_t position, int bits)
{
    // Finds which original input belongs at a position. Position 9 is vector 1, lane 1 of its
    // chunk: with 4-bit codes that is 8 * 1 + 2 * 1 + 0 = input 10, with 8-bit codes 4 * 1 + 1 =
    // input 5. These formulas mirror the shifts of Unpack4 and Unpack8, and a change to either
    // side must be made on both.
    const std::size_t chunk = position / 32 * 32;
    const std::size_t within = position % 32;
    const std::size_t block = within / 8;
    const std::size_t lane = within % 8;
    if (bits == 4)
        return chunk + 8 * (lane % 4) + 2 * block + lane / 4;
    return chunk + 4 * lane + block;
}

// Unpacks 32 quantised values (one chunk) into four vectors of 8, in permuted order.
struct Unpack4 {
    // One mask and the per-lane shift counts, set up once per product. Lanes 0 to 3 of a vector
    // take one nibble of words 0 to 3, lanes 4 to 7 the next nibble of the same words.
    __m256i mask, s0, s1, s2, s3;
    __attribute__((target("avx2,fma"))) Unpack4()
        : mask(_mm256_set1_epi32(0xF)), s0(_mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)),
          s1(_mm256_setr_epi32(8, 8, 8, 8, 12, 12, 12, 12)), s2(_mm256_setr_epi32(16, 16, 16, 16, 20, 20, 20, 20)),
          s3(_mm256_setr_epi32(24, 24, 24, 24, 28, 28, 28, 28))
    {}
    __attribute__((target("avx2,fma"))) inline void operator()(const std::uint32_t* p, __m256* q) const
    {
        // The 16 bytes hold all 32 codes; copying them to both halves lets each half shift out a
        // different nibble. Lane 1 of q[1] shifts word 1 by 8 and so yields nibble 2 of that word,
        // input 10, in line with permutedSource.
        const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        q[0] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s0), mask));
        q[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s1), mask));
        q[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s2), mask));
        q[3] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s3), mask));
    }
    static constexpr std::size_t wordsPerChunk = 4;
};

// The 8-bit counterpart: q[k] takes byte k of each of eight words, so one shift count per vector
// is enough.
struct Unpack8 {
    __m256i mask;
    __attribute__((target("avx2,fma"))) Unpack8() : mask(_mm256_set1_epi32(0xFF)) {}
    __attribute__((target("avx2,fma"))) inline void operator()(const std::uint32_t* p, __m256* q) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        q[0] = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
        q[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), mask));
        q[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), mask));
        // The logical shift already clears the upper bits, so the top byte needs no mask.
        q[3] = _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 24));
    }
    static constexpr std::size_t wordsPerChunk = 8;
};

// One block of two rows in the interleaved layout of Unpack4 / Unpack8 (32 inputs).
template <typename Unpack>
struct NarrowBlock {
    static constexpr std::size_t wordsPerBlock = Unpack::wordsPerChunk;
    static constexpr std::size_t inputsPerBlock = 32;
    Unpack unpack;

    // Adds one block's products to the running sums, a0 and a1 for the row at p0, c0 and c1 for
    // the row at p1. Within a row the two sums take alternate vectors, which makes four
    // independent chains. The input at xq must already be in permuted order.
    __attribute__((target("avx2,fma"))) inline void step(const std::uint32_t* p0, const std::uint32_t* p1,
                                                         const float* xq, __m256& a0, __m256& a1, __m256& c0,
                                                         __m256& c1) const
    {
        __m256 q[4];
        __m256 u[4];
        unpack(p0, q);
        unpack(p1, u);
        for (int k = 0; k < 4; k += 2) {
            const __m256 x0 = _mm256_loadu_ps(xq + 8 * k);
            const __m256 x1 = _mm256_loadu_ps(xq + 8 * k + 8);
            a0 = _mm256_fmadd_ps(q[k], x0, a0);
            c0 = _mm256_fmadd_ps(u[k], x0, c0);
            a1 = _mm256_fmadd_ps(q[k + 1], x1, a1);
            c1 = _mm256_fmadd_ps(u[k + 1], x1, c1);
        }
    }
};

// Rows [begin, end) of a quantised product, two at a time so that independent accumulation
// chains hide the FMA latency.
template <typename Block, ScaleType T>
__attribute__((target("avx2,fma,f16c"))) void quantizedRowsAvx2(const WeightMatrix& w, const float* xp,
                                                                const float* groupSums, float* out, std::size_t begin,
                                                                std::size_t end)
{
    const Block block;
    const std::size_t groups = w.groupsPerRow();
    // Assumes that a group is a whole number of 32-input blocks, so that a scale change never
    // falls inside a block.
    const std::size_t blocks = static_cast<std::size_t>(w.groupSize) / Block::inputsPerBlock;
    for (std::size_t r = begin; r < end; r += 2) {
        // An odd last row is paired with itself and the twin result dropped.
        const std::size_t r1 = r + 1 < end ? r + 1 : r;
        // Counts the words of a row through all groups; rowWords turns it into an address on every
        // step, so tiled and untiled matrices share this loop.
        std::size_t word = 0;
        const float* xq = xp;
        __m256 total0 = _mm256_setzero_ps();
        __m256 total1 = _mm256_setzero_ps();
        float bias0 = 0.f;
        float bias1 = 0.f;
        const ScaleValue<T>* scales0 = w.scaleRow<T>(r);
        const ScaleValue<T>* scales1 = w.scaleRow<T>(r1);
        const ScaleValue<T>* biases0 = w.biasRow<T>(r);
        const ScaleValue<T>* biases1 = w.biasRow<T>(r1);
        for (std::size_t g = 0; g < groups; ++g) {
            __m256 a0 = _mm256_setzero_ps();
            __m256 a1 = _mm256_setzero_ps();
            __m256 c0 = _mm256_setzero_ps();
            __m256 c1 = _mm256_setzero_ps();
            for (std::size_t b = 0; b < blocks; ++b) {
                block.step(w.rowWords(r, word), w.rowWords(r1, word), xq, a0, a1, c0, c1);
                word += Block::wordsPerBlock;
                xq += Block::inputsPerBlock;
            }
            // The scale is applied once per group to the finished code sum, not to each product. A
            // weight is q * s + b, so the row's result is s * sum(q * x) + b * sum(x) over the
            // groups: for q = 3, s = 0.5, b = -1 and x = 2 that is 3 - 2 = 1, the same as 0.5 * 2.
            const float s0 = widenScale<T>(scales0[g]);
            const float s1 = widenScale<T>(scales1[g]);
            total0 = _mm256_fmadd_ps(_mm256_add_ps(a0, a1), _mm256_set1_ps(s0), total0);
            total1 = _mm256_fmadd_ps(_mm256_add_ps(c0, c1), _mm256_set1_ps(s1), total1);
            // groupSums[g] is the plain sum of the inputs of group g. The permutation stays within
            // 32 inputs, so it does not change these sums.
            bias0 += widenScale<T>(biases0[g]) * groupSums[g];
            bias1 += widenScale<T>(biases1[g]) * groupSums[g];
        }
        // Results are stored relative to begin, so out is the start of this range and not of the
        // whole product.
        out[r - begin] = hsum(total0) + bias0;
        // Also keeps an odd range from writing one element past its output.
        if (r1 != r)
            out[r1 - begin] = hsum(total1) + bias1;
    }
}

}  // namespace

// Brings x into the order in which narrowRowsAvx2 unpacks the weights; bits must be the matrix's
// own. Because inputs move within 32, cols has to be a multiple of 32 (position 3 already reads
// input 24 with 4-bit codes), and out may not overlap x.
void permuteNarrowInput(const float* x, std::size_t cols, int bits, float* out)
{
    for (std::size_t i = 0; i < cols; ++i)
        out[i] = x[permutedSource(i, bits)];
}

void narrowRowsAvx2(const WeightMatrix& w, const float* input, const float* groupSums, float* out, std::size_t begin,
                    std::size_t end)
{
    // withScaleType hands over the scale format as a compile-time constant, so the row loop holds
    // no format checks. The input has to come from permuteNarrowInput; bit widths other than 4 are
    // read as 8-bit codes.
    w.withScaleType([&](auto type) {
        if (w.bits == 4)
            quantizedRowsAvx2<NarrowBlock<Unpack4>, type()>(w, input, groupSums, out, begin, end);
        else
            quantizedRowsAvx2<NarrowBlock<Unpack8>, type()>(w, input, groupSums, out, begin, end);
    });
}

namespace {

// The scale that maps the largest magnitude of x to `largest` (max gives its second operand for
// NaN: NaN inputs drop out).
__attribute__((target("avx2,fma"))) inline float codeScale(const float* x, std::size_t cols, float largest)
{
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 largestSoFar = _mm256_setzero_ps();
    // Loads whole vectors only, so cols must be a multiple of eight or the last load would run
    // past the input.
    for (std::size_t i = 0; i < cols; i += 8)
        largestSoFar = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), largestSoFar);
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(largestSoFar), _mm256_extractf128_ps(largestSoFar, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    // An input of zeros gives scale 0, which the callers check before taking the inverse. An
    // infinite input makes the scale infinite too.
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1))) / largest;
}

// The even (or odd) inputs of 16 at x, in order, rounded to codes times `inverse` within
// +-largestCode; NaN becomes the largest code (min/max give the second operand).
__attribute__((target("avx2,fma"))) inline __m256i pickedCodes(const float* x, bool odd, __m256 inverse,
                                                               __m256 largestCode)
{
    // The shuffle picks lanes 0 and 2 (or 1 and 3) from each 128-bit half, giving a0 a2 b0 b2 a4
    // a6 b4 b6. The 64-bit permutation then swaps the middle pairs, so the result is inputs 0, 2,
    // 4 up to 14 in order.
    const __m256 a = _mm256_loadu_ps(x);
    const __m256 b = _mm256_loadu_ps(x + 8);
    const __m256 picked = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(odd ? _mm256_shuffle_ps(a, b, 0xDD) : _mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    // The product has to be the first operand of min for the NaN rule to hold. The upper bound is
    // applied first, so the lower one never sees a NaN.
    const __m256 clamped = _mm256_max_ps(_mm256_min_ps(_mm256_mul_ps(picked, inverse), largestCode),
                                         _mm256_sub_ps(_mm256_setzero_ps(), largestCode));
    // Rounds in the thread's current mode, which by default is to nearest with ties to even.
    return _mm256_cvtps_epi32(clamped);
}

// A signed digit of v: ((v + 128) mod 256) - 128, and what is left of v above it.
__attribute__((target("avx2,fma"))) inline __m256i signedDigit(__m256i v, __m256i& rest)
{
    // For v = 200: (200 + 128) & 255 = 72, less 128 is -56, and the rest is 256 / 256 = 1. The
    // subtraction leaves an exact multiple of 256, so the shift is also exact for negative v: -200
    // splits into 56 and -1.
    const __m256i bias = _mm256_set1_epi32(128);
    const __m256i d = _mm256_sub_epi32(_mm256_and_si256(_mm256_add_epi32(v, bias), _mm256_set1_epi32(0xFF)), bias);
    rest = _mm256_srai_epi32(_mm256_sub_epi32(v, d), 8);
    return d;
}

// The sum over 64 inputs of q times the digits at `x` (the even inputs', then the odd ones'):
// two byte products per 16-bit lane from each.
__attribute__((target("avx2,fma"))) inline __m256i digitSum(__m256i even, __m256i odd, const std::int8_t* x)
{
    // Each 16-bit lane covers four successive inputs, two from the even and two from the odd
    // digits. The loads are aligned, so the digit buffer must start on a 32-byte boundary even
    // though the quantiser writes it with unaligned stores.
    return _mm256_add_epi16(_mm256_maddubs_epi16(even, _mm256_load_si256(reinterpret_cast<const __m256i*>(x))),
                            _mm256_maddubs_epi16(odd, _mm256_load_si256(reinterpret_cast<const __m256i*>(x + 32))));
}

}  // namespace

__attribute__((target("avx2,fma"))) float quantizeDecodeInputAvx2(const float* x, std::size_t cols, std::int8_t* bytes)
{
    // Codes of this size split into three signed bytes: 4194303 has the digits 64, 0 and -1, since
    // 64 * 65536 - 1 is the number itself. The bound also keeps the sums of integerRowsWith inside
    // int32.
    constexpr float largest = 4194303.f;  // 2^22 - 1
    // One scale covers the whole input, unlike the per-block scales of the prompt path, so the row
    // kernels can apply it once at the end.
    const float scale = codeScale(x, cols, largest);
    const __m256 inverse = _mm256_set1_ps(scale > 0.f ? 1.f / scale : 0.f);
    const __m256 largestCode = _mm256_set1_ps(largest);
    for (std::size_t half = 0; half < cols / integerDecodeInputs; ++half) {
        const float* xh = x + half * integerDecodeInputs;
        std::int8_t* out = bytes + half * integerDecodeBytes;
        // Even and odd inputs are stored apart because a packed byte holds an even input's code in
        // its low nibble and the next odd one's in its high nibble; each set of digits then meets
        // its nibbles without further shuffling.
        for (std::size_t odd = 0; odd < 2; ++odd) {
            __m256i top[4], middle[4], low[4];
            for (std::size_t k = 0; k < 4; ++k) {
                __m256i rest;
                // The low digit comes off first and passes the rest on; what remains after the
                // middle digit is the top digit, which needs no further splitting.
                low[k] = signedDigit(pickedCodes(xh + 16 * k, odd, inverse, largestCode), rest);
                middle[k] = signedDigit(rest, top[k]);
            }
            // Per 64 inputs the layout is 32 bytes each of top even, top odd, middle even, middle
            // odd, low even and low odd digits. integerRowsWith reads them at offsets 0, 64 and
            // 128.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * odd), packBytes(top));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 + 32 * odd), packBytes(middle));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128 + 32 * odd), packBytes(low));
        }
    }
    return scale;
}

namespace {

// Eight scales or biases, widened.
template <WeightMatrix::ScaleType T>
__attribute__((target("avx2,fma,f16c"))) inline __m256 loadScales8(const typename WeightMatrix::Scale<T>::Value* values)
{
    if constexpr (T == WeightMatrix::ScaleType::f32) {
        return _mm256_loadu_ps(values);
    } else {
        // Both 16-bit formats fill 128 bits for eight values. BF16 is the upper half of a 32-bit
        // float, so a shift by 16 widens it: 0x3F80 becomes 0x3F800000, which is 1.0.
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        if constexpr (T == WeightMatrix::ScaleType::f16)
            return _mm256_cvtph_ps(raw);
        else
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(raw), 16));
    }
}

// One scale or bias widened into every lane.
template <WeightMatrix::ScaleType T>
__attribute__((target("avx2,fma,f16c"))) inline __m256 broadcastScale(
    const typename WeightMatrix::Scale<T>::Value* value)
{
    // In the BF16 case each 32-bit lane first holds the value twice; the shift drops the upper
    // copy and leaves zeros below the other.
    if constexpr (T == WeightMatrix::ScaleType::f32)
        return _mm256_broadcast_ss(value);
    else if constexpr (T == WeightMatrix::ScaleType::f16)
        return _mm256_cvtph_ps(_mm_set1_epi16(static_cast<short>(*value)));
    else
        return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_set1_epi16(static_cast<short>(*value)), 16));
}

// The scales of halves h and h + 1 (h even) widened into every lane, with a group per half
// (HALF_GROUPS) or one group for both. BF16 scales of 64-input groups come as one pair: a single
// 32-bit broadcast of both, each then moved into place.
template <WeightMatrix::ScaleType T, bool HALF_GROUPS>
__attribute__((target("avx2,fma,f16c"))) inline void pairScales(const typename WeightMatrix::Scale<T>::Value* s,
                                                                std::size_t h, int groupShift, __m256& first,
                                                                __m256& second)
{
    // A group of two halves or more contains both h and h + 1, because h is even, so one lookup
    // serves the two. With groups of 128 the shift is 1 and h = 6 reads scale 3.
    if constexpr (!HALF_GROUPS) {
        first = second = broadcastScale<T>(s + (h >> groupShift));
    } else if constexpr (T == WeightMatrix::ScaleType::bf16) {
        // Reads s[h] and s[h + 1] at once, so both have to exist; a last single half may not come
        // through here. On little-endian x86 s[h] sits in the low 16 bits and is shifted up, while
        // s[h + 1] is already in place and only needs the bits below it cleared.
        std::int32_t pair;
        std::memcpy(&pair, s + h, sizeof pair);
        const __m256i both = _mm256_set1_epi32(pair);
        first = _mm256_castsi256_ps(_mm256_slli_epi32(both, 16));
        second = _mm256_castsi256_ps(_mm256_and_si256(both, _mm256_set1_epi32(static_cast<int>(0xFFFF0000u))));
    } else {
        first = broadcastScale<T>(s + h);
        second = broadcastScale<T>(s + h + 1);
    }
}

// A row's product from its integer sums' lanes: their sum times the input's scale, plus bias
// times sum(x) group by group from the exact input, eight groups at a time in the lanes (a
// scalar sum is a long chain of dependent adds), the rest one by one.
template <WeightMatrix::ScaleType T>
__attribute__((target("avx2,fma,f16c"))) inline float withBiases(__m256 lanes, float inputScale,
                                                                 const typename WeightMatrix::Scale<T>::Value* biases,
                                                                 const float* groupSums, std::size_t groups)
{
    // The input scale belongs to the integer sums alone, so it is applied before the biases come
    // in; the group sums are taken from the original input and are already in its units.
    lanes = _mm256_mul_ps(lanes, _mm256_set1_ps(inputScale));
    std::size_t g = 0;
    // Lanes now mix code products with the bias terms of different groups, which is harmless
    // because the lanes are added together at the end anyway.
    for (; g + 8 <= groups; g += 8)
        lanes = _mm256_fmadd_ps(loadScales8<T>(biases + g), _mm256_loadu_ps(groupSums + g), lanes);
    float rest = 0.f;
    for (; g < groups; ++g)
        rest += widenScale<T>(biases[g]) * groupSums[g];
    return hsum(lanes) + rest;
}

// Rows of a 4-bit matrix times the digits from quantizeDecodeInputAvx2. For each half of 64 inputs
// the three digit sums are joined in int32 and then scaled in float; biases and input scale follow
// once per row. HALF_GROUPS must be true exactly when a group has 64 inputs.
template <WeightMatrix::ScaleType T, bool HALF_GROUPS>
__attribute__((target("avx2,fma,f16c"))) void integerRowsWith(const WeightMatrix& w, const std::int8_t* xq,
                                                              float inputScale, const float* groupSums, float* out,
                                                              std::size_t begin, std::size_t end)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i byteWeight = _mm256_set1_epi16(256);
    const std::size_t halves = w.cols / integerDecodeInputs;
    const std::size_t halvesPerGroup = static_cast<std::size_t>(w.groupSize) / integerDecodeInputs;
    const std::size_t groups = w.groupsPerRow();
    // A run of 16 words holds two halves; tiles put four rows' runs side by side.
    const std::size_t runWords = (w.tiled ? WeightMatrix::tileRows : 1) * WeightMatrix::tileRunWords;
    // How far ahead of the current position the weights are requested. Near the end of the matrix
    // this points past it, which is harmless as a prefetch does not fault.
    constexpr std::size_t prefetchBytes = 4096;
    // Replaces a division per half by a shift: one half per group gives 0, two give 1, four give
    // 2.
    const int groupShift = std::countr_zero(halvesPerGroup);  // the group sizes are powers of two
    // One row's half (64 inputs) at q into its lanes t: the integer sums times the group's scale.
    auto half = [&](const std::uint32_t* q, __m256 scale, std::size_t h, __m256& t)
        __attribute__((always_inline, target("avx2,fma,f16c")))
    {
        // These 32 bytes hold 64 codes. The shift for the odd codes works on 16 bits and drags in
        // bits of the neighbouring byte, which the mask removes: byte 0xA7 gives the even code 7
        // and the odd code 10.
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i e = _mm256_and_si256(b, nibble);
        const __m256i o = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
        const std::int8_t* x = xq + h * integerDecodeBytes;
        // (top * 256 + middle) * 256 + low, in int32 lanes of eight inputs each: at most
        // 8 * 15 * 2^22, inside int32; the 16-bit sums at most 2 * 2 * 15 * 128.
        __m256i i = _mm256_add_epi32(_mm256_madd_epi16(digitSum(e, o, x), byteWeight),
                                     _mm256_madd_epi16(digitSum(e, o, x + 64), ones));
        // Joining the digits before the conversion needs one int-to-float step per half instead of
        // three. Digit sums of 1, 2 and 3 become (1 * 256 + 2) * 256 + 3 = 66051.
        i = _mm256_add_epi32(_mm256_slli_epi32(i, 8), _mm256_madd_epi16(digitSum(e, o, x + 128), ones));
        t = _mm256_fmadd_ps(_mm256_cvtepi32_ps(i), scale, t);
    };
    // Shared by both loops. Rows 4 to 10 of a tiled matrix run as the tile 4 to 7, the pair 8 and
    // 9, and row 10 alone. A range that starts inside a tile fails the first test and goes through
    // the pairs entirely.
    std::size_t r = begin;
    // Whole tiles four rows at a time: one sequential stream (a run of each row, 256 bytes, per
    // step) and each input digit read once per four rows. Every row's lanes take the same sums in
    // the same order as the pairs below.
    if (w.tiled)
        for (; r % WeightMatrix::tileRows == 0 && r + WeightMatrix::tileRows <= end; r += WeightMatrix::tileRows) {
            constexpr std::size_t rows = WeightMatrix::tileRows;
            // The address of the tile's first row is also that of the tile, so p can walk on
            // through all four rows' runs without asking for each row's address.
            const std::uint32_t* p = w.rowWords(r, 0);
            const typename WeightMatrix::Scale<T>::Value* s[rows];
            __m256 t[rows];
#pragma GCC unroll 4
            for (std::size_t k = 0; k < rows; ++k) {
                s[k] = w.scaleRow<T>(r + k);
                t[k] = _mm256_setzero_ps();
            }
            // Steps by whole runs of two halves and has no remainder step, so tiled rows rely on
            // an even number of halves.
            for (std::size_t h = 0; h < halves; h += 2, p += runWords) {
#pragma GCC unroll 4
                for (std::size_t line = 0; line < runWords * sizeof(std::uint32_t); line += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(p) + prefetchBytes + line, _MM_HINT_T0);
#pragma GCC unroll 4
                for (std::size_t k = 0; k < rows; ++k) {
                    __m256 first, second;
                    pairScales<T, HALF_GROUPS>(s[k], h, groupShift, first, second);
                    // A half is eight words, so the second one of the same run starts at + 8.
                    // Adding h before h + 1 keeps the rounding the same as in the pair loop.
                    half(p + k * WeightMatrix::tileRunWords, first, h, t[k]);
                    half(p + k * WeightMatrix::tileRunWords + 8, second, h + 1, t[k]);
                }
            }
#pragma GCC unroll 4
            for (std::size_t k = 0; k < rows; ++k)
                out[r + k - begin] = withBiases<T>(t[k], inputScale, w.biasRow<T>(r + k), groupSums, groups);
        }
    // Both halves of a run at a time (one cache line of each row: one prefetch, one address),
    // then the last half of an odd count alone; the lanes add the halves in order either way.
    for (; r < end; r += 2) {
        // An odd last row is paired with itself and the twin result dropped.
        const std::size_t r1 = r + 1 < end ? r + 1 : r;
        // In a tiled matrix the two rows start a run apart and both advance by runWords, which
        // skips the runs of the other rows.
        const std::uint32_t* p0 = w.rowWords(r, 0);
        const std::uint32_t* p1 = w.rowWords(r1, 0);
        const auto* s0 = w.scaleRow<T>(r);
        const auto* s1 = w.scaleRow<T>(r1);
        __m256 t0 = _mm256_setzero_ps();
        __m256 t1 = _mm256_setzero_ps();
        // Declared outside the loop, as its final value tells whether a half is left over.
        std::size_t h = 0;
        for (const std::uint32_t *q0 = p0, *q1 = p1; h + 2 <= halves; h += 2, q0 += runWords, q1 += runWords) {
            _mm_prefetch(reinterpret_cast<const char*>(q0) + prefetchBytes, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(q1) + prefetchBytes, _MM_HINT_T0);
            __m256 first0, second0, first1, second1;
            pairScales<T, HALF_GROUPS>(s0, h, groupShift, first0, second0);
            pairScales<T, HALF_GROUPS>(s1, h, groupShift, first1, second1);
            half(q0, first0, h, t0);
            half(q1, first1, h, t1);
            half(q0 + 8, second0, h + 1, t0);
            half(q1 + 8, second1, h + 1, t1);
        }
        // With five halves the loop stops at h = 4, and the last one begins run 2. Its scale is
        // fetched singly, since pairScales may read one scale further than the row has.
        if (h < halves) {
            half(p0 + h / 2 * runWords, broadcastScale<T>(s0 + (h >> groupShift)), h, t0);
            half(p1 + h / 2 * runWords, broadcastScale<T>(s1 + (h >> groupShift)), h, t1);
        }
        out[r - begin] = withBiases<T>(t0, inputScale, w.biasRow<T>(r), groupSums, groups);
        if (r1 != r)
            out[r1 - begin] = withBiases<T>(t1, inputScale, w.biasRow<T>(r1), groupSums, groups);
    }
}

}  // namespace

void integerRowsAvx2(const WeightMatrix& w, const std::int8_t* xq, float inputScale, const float* groupSums, float* out,
                     std::size_t begin, std::size_t end)
{
    // Chooses the instance for the matrix's scale format and group size. xq and inputScale have to
    // come from the same call of quantizeDecodeInputAvx2, and groupSums from the unquantised
    // input.
    w.withScaleType([&](auto type) {
        if (static_cast<std::size_t>(w.groupSize) == integerDecodeInputs)
            integerRowsWith<type(), true>(w, xq, inputScale, groupSums, out, begin, end);
        else
            integerRowsWith<type(), false>(w, xq, inputScale, groupSums, out, begin, end);
    });
}

// The layout of quantizeVnniInputAvx512 (the same bytes), for AVX-VNNI processors.
__attribute__((target("avx2,fma"))) float quantizeVnniInputAvx2(const float* x, std::size_t cols, std::int8_t* bytes)
{
    // Four bits less than in quantizeDecodeInputAvx2, because the even codes are multiplied by 16
    // below and still have to fit three signed bytes.
    constexpr float largest = 262143.f;  // 2^18 - 1
    const float scale = codeScale(x, cols, largest);
    const __m256 inverse = _mm256_set1_ps(scale > 0.f ? 1.f / scale : 0.f);
    const __m256 largestCode = _mm256_set1_ps(largest);
    for (std::size_t block = 0; block < cols / vnniBlock; ++block) {
        const float* xb = x + block * vnniBlock;
        std::int8_t* out = bytes + block * vnniBlockBytes;
        for (std::size_t odd = 0; odd < 2; ++odd) {
            __m256i top[8], middle[8], low[8];
            for (std::size_t k = 0; k < 8; ++k) {
                // The row kernel leaves odd codes in the high nibble, where they count 16 times.
                // Shifting the even inputs' codes by four gives their products the same factor:
                // with nibble 5 and code 3, even is 5 * 48 = 240 and odd is 80 * 3 = 240.
                __m256i v = pickedCodes(xb + 16 * k, odd, inverse, largestCode);
                if (!odd)
                    v = _mm256_slli_epi32(v, 4);
                __m256i rest;
                low[k] = signedDigit(v, rest);
                middle[k] = signedDigit(rest, top[k]);
            }
            for (std::size_t half = 0; half < 2; ++half) {
                // Each digit takes 128 bytes of a block, the even inputs first and the odd ones 64
                // bytes later. Within those, each 32 bytes belong to one half block, which lets
                // the 256-bit kernel pick its share by adding 32.
                const std::size_t at = 64 * odd + 32 * half;
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), packBytes(top + 4 * half));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128 + at), packBytes(middle + 4 * half));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 256 + at), packBytes(low + 4 * half));
            }
        }
    }
    // Takes back the factor of 16 that both nibble positions put into the integer sums.
    return scale / 16.f;
}

namespace {

// The products of vnniRowsAvx512 a half block (64 inputs, 32 bytes) at a time with the 256-bit
// byte products of AVX-VNNI, two rows per step.
template <WeightMatrix::ScaleType T>
__attribute__((target("avx2,fma,f16c,avxvnni"))) void vnniRowsWith(const WeightMatrix& w, const std::int8_t* xq,
                                                                   float inputScale, const float* groupSums, float* out,
                                                                   std::size_t begin, std::size_t end)
{
    // Only masks separate the nibbles; the odd codes stay where they are and enter the product as
    // unsigned bytes from 0 to 240. This saves a shift and relies on the digits of
    // quantizeVnniInputAvx2.
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F);
    const __m256i highNibbles = _mm256_set1_epi8(static_cast<char>(0xF0));
    const std::size_t groups = w.groupsPerRow();
    // A half is 64 inputs, or 32 bytes of packed codes: one 256-bit load.
    const std::size_t halves = w.cols / (vnniBlock / 2);
    const std::size_t halvesPerGroup = static_cast<std::size_t>(w.groupSize) / (vnniBlock / 2);
    // Tiles hold four rows' blocks side by side; otherwise each row is a stream of its own.
    const std::size_t blockWords = (w.tiled ? WeightMatrix::tileRows : 1) * WeightMatrix::tileRunWords;
    constexpr std::size_t prefetchBytes = 4096;
    auto halfSum
        = [&](const std::uint32_t* packed, const std::int8_t* x) __attribute__((target("avx2,fma,f16c,avxvnni")))
    {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(packed));
        const __m256i even = _mm256_and_si256(bytes, lowNibbles);
        const __m256i odd = _mm256_and_si256(bytes, highNibbles);
        auto digits = [&](__m256i sum, std::size_t at) __attribute__((target("avx2,fma,f16c,avxvnni")))
        {
            // Adds four unsigned-by-signed byte products to each 32-bit lane without a 16-bit
            // stage, so even codes of 240 with full 8-bit digits cannot saturate. These loads are
            // aligned, so xq has to start on a 32-byte boundary.
            sum = _mm256_dpbusd_avx_epi32(sum, even, _mm256_load_si256(reinterpret_cast<const __m256i*>(x + at)));
            return _mm256_dpbusd_avx_epi32(sum, odd, _mm256_load_si256(reinterpret_cast<const __m256i*>(x + at + 64)));
        };
        __m256i sum = digits(_mm256_setzero_si256(), 0);
        // Multiplies what has been summed so far by 256 before the next lower digit is added. A
        // lane covers eight inputs, each at most 15 * 2^22, about 503 million in total, so int32
        // holds it.
        sum = digits(_mm256_slli_epi32(sum, 8), 128);
        return digits(_mm256_slli_epi32(sum, 8), 256);
    };
    for (std::size_t r = begin; r < end; r += 2) {
        // An odd last row is paired with itself and the twin result dropped.
        const std::size_t r1 = r + 1 < end ? r + 1 : r;
        const std::uint32_t* p0 = w.rowWords(r, 0);
        const std::uint32_t* p1 = w.rowWords(r1, 0);
        const auto* s0 = w.scaleRow<T>(r);
        const auto* s1 = w.scaleRow<T>(r1);
        __m256 t0 = _mm256_setzero_ps();
        __m256 t1 = _mm256_setzero_ps();
        for (std::size_t h = 0; h < halves; ++h) {
            // The run of half h, and its second eight words when h is odd. For h = 5 this is 2 *
            // 16 + 8 = 40 in an untiled matrix, and 2 * 64 + 8 = 136 with four rows' runs side by
            // side.
            const std::size_t at = h / 2 * blockWords + h % 2 * 8;
            _mm_prefetch(reinterpret_cast<const char*>(p0 + at) + prefetchBytes, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(p1 + at) + prefetchBytes, _MM_HINT_T0);
            // The digits follow the same split: h / 2 selects the block, and an odd h reads 32
            // bytes further within each digit.
            const std::int8_t* x = xq + h / 2 * vnniBlockBytes + h % 2 * 32;
            // Halves of one group share a scale: with two halves per group, h = 5 uses scale 2.
            const std::size_t g = h / halvesPerGroup;
            t0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(halfSum(p0 + at, x)), _mm256_set1_ps(widenScale<T>(s0[g])), t0);
            t1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(halfSum(p1 + at, x)), _mm256_set1_ps(widenScale<T>(s1[g])), t1);
        }
        // The inputScale passed on is the one already divided by 16, which brings the sums back to
        // the units of the input before the biases are added.
        out[r - begin] = withBiases<T>(t0, inputScale, w.biasRow<T>(r), groupSums, groups);
        if (r1 != r)
            out[r1 - begin] = withBiases<T>(t1, inputScale, w.biasRow<T>(r1), groupSums, groups);
    }
}

}  // namespace

void vnniRowsAvxVnni(const WeightMatrix& w, const std::int8_t* xq, float inputScale, const float* groupSums, float* out,
                     std::size_t begin, std::size_t end)
{
    // Needs xq and inputScale from quantizeVnniInputAvx2 or a quantiser with the same layout. The
    // digits of quantizeDecodeInputAvx2 do not fit here, as they have other offsets and lack the
    // factor of 16.
    w.withScaleType([&](auto type) { vnniRowsWith<type()>(w, xq, inputScale, groupSums, out, begin, end); });
}

}  // namespace pellora::Kernels::Internal

#endif
