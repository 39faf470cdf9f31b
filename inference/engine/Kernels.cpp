#include "inference/engine/Kernels.h"

#include "inference/engine/KernelsInternal.h"
#include "inference/engine/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#if PELLORA_X86
#include <cpuid.h>
#endif

namespace pellora {

namespace {

using ScaleType = WeightMatrix::ScaleType;
template <ScaleType T>
using ScaleValue = typename WeightMatrix::Scale<T>::Value;

std::atomic<int> forcedPath{-1};

inline std::uint32_t quantAt(const WeightMatrix& w, std::size_t row, std::size_t index)
{
    const std::size_t bit = index * static_cast<std::size_t>(w.bits);
    return (*w.rowWords(row, bit / 32) >> (bit % 32)) & ((1u << w.bits) - 1u);
}

// The AVX2 code reads quantised rows 32 inputs at a time in an interleaved order (the order the
// unpacking yields the values in); inputs are permuted the same way once per product, which
// leaves every dot product unchanged.
inline std::size_t permutedSource(std::size_t position, int bits)
{
    const std::size_t chunk = position / 32 * 32;
    const std::size_t within = position % 32;
    const std::size_t block = within / 8;
    const std::size_t lane = within % 8;
    if (bits == 4)
        return chunk + 8 * (lane % 4) + 2 * block + lane / 4;
    return chunk + 4 * lane + block;
}

void permute(const float* x, std::size_t cols, int bits, float* out)
{
    for (std::size_t i = 0; i < cols; ++i)
        out[i] = x[permutedSource(i, bits)];
}

// A quantised row's product word by word, in four independent sums (one chain of dependent adds
// would hold the loop up).
template <int Bits, ScaleType T>
float quantizedDotWords(const WeightMatrix& w, std::size_t row, const float* x)
{
    constexpr std::size_t perWord = 32 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1u;
    constexpr std::size_t lanes = 4;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t wordsPerGroup = static_cast<std::size_t>(w.groupSize) / perWord;
    const ScaleValue<T>* scales = w.scaleRow<T>(row);
    const ScaleValue<T>* biases = w.biasRow<T>(row);
    const std::uint32_t* run = nullptr;
    std::size_t word = 0;
    float total = 0.f;
    for (std::size_t g = 0; g < groups; ++g) {
        float qx[lanes] = {};
        float xs[lanes] = {};
        for (std::size_t k = 0; k < wordsPerGroup; ++k, ++word) {
            // a run of 16 words is contiguous in either layout
            if (word % WeightMatrix::tileRunWords == 0)
                run = w.rowWords(row, word);
            const std::uint32_t v = run[word % WeightMatrix::tileRunWords];
            const float* xw = x + word * perWord;
            for (std::size_t j = 0; j < perWord; ++j) {
                qx[j % lanes] += static_cast<float>((v >> (j * Bits)) & mask) * xw[j];
                xs[j % lanes] += xw[j];
            }
        }
        total += WeightMatrix::Scale<T>::widen(scales[g]) * ((qx[0] + qx[1]) + (qx[2] + qx[3]))
            + WeightMatrix::Scale<T>::widen(biases[g]) * ((xs[0] + xs[1]) + (xs[2] + xs[3]));
    }
    return total;
}

float quantizedDotPortable(const WeightMatrix& w, std::size_t row, const float* x)
{
    return w.withScaleType([&](auto type) {
        return w.bits == 4 ? quantizedDotWords<4, type()>(w, row, x) : quantizedDotWords<8, type()>(w, row, x);
    });
}

void dequantizeRowNatural(const WeightMatrix& w, std::size_t row, float* out)
{
    const std::size_t groups = w.groupsPerRow();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    for (std::size_t g = 0; g < groups; ++g) {
        const float scale = w.scale(row, g);
        const float bias = w.bias(row, g);
        for (std::size_t i = g * gs; i < (g + 1) * gs; ++i)
            out[i] = scale * static_cast<float>(quantAt(w, row, i)) + bias;
    }
}

// ---- AVX2 / FMA -------------------------------------------------------------------------------

#if PELLORA_X86

using Kernels::Internal::hsum;
using Kernels::Internal::reduceFour;

// Unpacks 32 quantised values (one chunk) into four vectors of 8, in permuted order.
struct Unpack4 {
    __m256i mask, s0, s1, s2, s3;
    __attribute__((target("avx2,fma"))) Unpack4()
        : mask(_mm256_set1_epi32(0xF)), s0(_mm256_setr_epi32(0, 0, 0, 0, 4, 4, 4, 4)),
          s1(_mm256_setr_epi32(8, 8, 8, 8, 12, 12, 12, 12)), s2(_mm256_setr_epi32(16, 16, 16, 16, 20, 20, 20, 20)),
          s3(_mm256_setr_epi32(24, 24, 24, 24, 28, 28, 28, 28))
    {}
    __attribute__((target("avx2,fma"))) inline void operator()(const std::uint32_t* p, __m256* q) const
    {
        const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        q[0] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s0), mask));
        q[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s1), mask));
        q[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s2), mask));
        q[3] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(v, s3), mask));
    }
    static constexpr std::size_t wordsPerChunk = 4;
};

struct Unpack8 {
    __m256i mask;
    __attribute__((target("avx2,fma"))) Unpack8() : mask(_mm256_set1_epi32(0xFF)) {}
    __attribute__((target("avx2,fma"))) inline void operator()(const std::uint32_t* p, __m256* q) const
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        q[0] = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
        q[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 8), mask));
        q[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(v, 16), mask));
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
    const std::size_t blocks = static_cast<std::size_t>(w.groupSize) / Block::inputsPerBlock;
    for (std::size_t r = begin; r < end; r += 2) {
        // An odd last row is paired with itself and the twin result dropped.
        const std::size_t r1 = r + 1 < end ? r + 1 : r;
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
            const float s0 = Kernels::Internal::widenScale<T>(scales0[g]);
            const float s1 = Kernels::Internal::widenScale<T>(scales1[g]);
            total0 = _mm256_fmadd_ps(_mm256_add_ps(a0, a1), _mm256_set1_ps(s0), total0);
            total1 = _mm256_fmadd_ps(_mm256_add_ps(c0, c1), _mm256_set1_ps(s1), total1);
            bias0 += Kernels::Internal::widenScale<T>(biases0[g]) * groupSums[g];
            bias1 += Kernels::Internal::widenScale<T>(biases1[g]) * groupSums[g];
        }
        out[r - begin] = hsum(total0) + bias0;
        if (r1 != r)
            out[r1 - begin] = hsum(total1) + bias1;
    }
}

// ---- AVX-512 with VNNI -------------------------------------------------------------------------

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
constexpr std::size_t vnniBlock = 128;
constexpr std::size_t vnniBlockBytes = 384;

// Returns the scale of the sums (scale / 16).
__attribute__((target("avx512f,avx512bw"))) float quantizeForVnni(const float* x, std::size_t cols, std::int8_t* bytes)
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
        return _mm512_set1_ps(Kernels::Internal::widenScale<T>(scales[b]));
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
__attribute__((target("avx512f,avx512bw,avx512vnni,f16c"))) void vnniRowsAvx512(const WeightMatrix& w,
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

#endif

bool useAvx2()
{
    return Kernels::activePath() != Kernels::Path::portable;
}

float dot(const float* a, const float* b, std::size_t n)
{
#if PELLORA_X86
    if (useAvx2())
        return Kernels::Internal::dotAvx2(a, b, n);
#endif
    return Kernels::Internal::dotPortable(a, b, n);
}

// Only the quantised layouts of the vector paths need it.
float sumOf(const float* a, std::size_t n)
{
#if PELLORA_X86
    return Kernels::Internal::sumOfAvx2(a, n);
#else
    return Kernels::Internal::sumOfPortable(a, n);
#endif
}

// How one matrix-vector product runs on the active path: the input prepared for the kernel's
// layout, and the kernel for a range of rows.
enum class Layout { natural, narrow4, narrow8, integer4, vnni };

Layout layoutFor(const WeightMatrix& w, Kernels::Path path)
{
    if (!w.quantized() || path == Kernels::Path::portable)
        return Layout::natural;
    if (path == Kernels::Path::avx512 && w.bits == 4 && w.groupSize >= 64 && w.cols % vnniBlock == 0)
        return Layout::vnni;
    if (w.bits == 4 && w.groupSize >= 64)
        return Layout::integer4;
    return w.bits == 4 ? Layout::narrow4 : Layout::narrow8;
}

// The input of a product prepared for the kernels of one layout: normalised first when the
// product asks for it, then in kernel order with its group sums, or (vnni) rounded to integers.
// Every thread of a job prepares its own copy as it starts: the input is small, each thread
// reads it once from wherever it was written, and no thread waits for another to prepare it.
// The buffers live on in the thread and are reused.
struct PreparedInput {
    std::uint64_t job = 0;  // the job it was prepared for
    const float* source = nullptr;
    const float* norm = nullptr;
    Layout layout = Layout::natural;
    int bits = 0;
    int groupSize = 0;
    std::size_t cols = 0;
    const float* x = nullptr;  // the input in input order (the source, or normalised)
    std::vector<float> normalised;
    std::vector<float> input;      // in kernel order
    std::vector<float> groupSums;  // per-group sums of the input
    std::vector<std::int8_t> storage;
    std::int8_t* bytes = nullptr;  // vnni: the rounded input, 64-byte aligned
    float inputScale = 0.f;        // vnni: its scale

    bool matches(std::uint64_t j, const Kernels::Product& p, Layout l) const
    {
        return job == j && source == p.x && norm == p.norm && layout == l && bits == p.weight->bits
            && groupSize == p.weight->groupSize && cols == p.weight->cols;
    }

    void prepare(std::uint64_t j, const Kernels::Product& p, Layout l)
    {
        const WeightMatrix& w = *p.weight;
        job = j;
        source = p.x;
        norm = p.norm;
        layout = l;
        bits = w.bits;
        groupSize = w.groupSize;
        cols = w.cols;
        x = p.x;
        // Other threads have just written the input: ask for all of it at once rather than
        // waiting for one line after another.
        for (std::size_t i = 0; i < cols; i += 16)
            __builtin_prefetch(p.x + i);
        if (p.norm) {
            normalised.resize(cols);
            Kernels::rmsNorm(p.x, p.norm, cols, p.normEps, normalised.data());
            x = normalised.data();
        }
        if (layout == Layout::natural)
            return;
        const std::size_t groups = w.groupsPerRow();
        const std::size_t gs = static_cast<std::size_t>(w.groupSize);
        groupSums.resize(groups);
        for (std::size_t g = 0; g < groups; ++g)
            groupSums[g] = sumOf(x + g * gs, gs);
#if PELLORA_X86
        if (layout == Layout::vnni) {
            // Loads that cross cache lines cost the streaming kernel dearly.
            constexpr std::size_t alignment = 64;
            storage.resize(cols / vnniBlock * vnniBlockBytes + alignment);
            const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
            bytes = storage.data() + (alignment - at % alignment) % alignment;
            inputScale = quantizeForVnni(x, cols, bytes);
            return;
        }
        if (layout == Layout::integer4) {
            constexpr std::size_t alignment = 64;
            using Kernels::Internal::integerDecodeBytes;
            using Kernels::Internal::integerDecodeInputs;
            storage.resize(cols / integerDecodeInputs * integerDecodeBytes + alignment);
            const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
            bytes = storage.data() + (alignment - at % alignment) % alignment;
            inputScale = Kernels::Internal::quantizeDecodeInputAvx2(x, cols, bytes);
            return;
        }
#endif
        input.resize(cols);
        permute(x, cols, w.bits, input.data());
    }
};

// This thread's prepared input for product `p` of job `job` (products of one input with equal
// layouts share it).
const PreparedInput& preparedInput(std::uint64_t job, const Kernels::Product& p, Layout layout)
{
    thread_local std::vector<PreparedInput> prepared(4);
    PreparedInput* spare = nullptr;
    for (auto& entry : prepared) {
        if (entry.matches(job, p, layout))
            return entry;
        if (entry.job != job && !spare)
            spare = &entry;
    }
    if (!spare) {
        prepared.emplace_back();
        spare = &prepared.back();
    }
    spare->prepare(job, p, layout);
    return *spare;
}

std::uint64_t nextJob()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct ProductPlan {
    const WeightMatrix* w = nullptr;
    Layout layout = Layout::natural;

    static ProductPlan make(const WeightMatrix* w) { return {w, layoutFor(*w, Kernels::activePath())}; }

    // Rows [begin, end) into out[0, end - begin).
    void rows(const PreparedInput& in, float* out, std::size_t begin, std::size_t end) const
    {
        const WeightMatrix& m = *w;
        switch (layout) {
        case Layout::natural:
            if (!m.quantized()) {
                for (std::size_t r = begin; r < end; ++r)
                    out[r - begin] = dot(m.dense + r * m.cols, in.x, m.cols);
            } else {
                for (std::size_t r = begin; r < end; ++r)
                    out[r - begin] = quantizedDotPortable(m, r, in.x);
            }
            return;
#if PELLORA_X86
        case Layout::vnni:
            m.withScaleType([&](auto type) {
                if (m.groupSize == 64)
                    vnniRowsAvx512<2, type()>(m, in.bytes, in.inputScale, in.groupSums.data(), out, begin, end);
                else
                    vnniRowsAvx512<1, type()>(m, in.bytes, in.inputScale, in.groupSums.data(), out, begin, end);
            });
            return;
        case Layout::integer4:
            Kernels::Internal::integerRowsAvx2(m, in.bytes, in.inputScale, in.groupSums.data(), out, begin, end);
            return;
        case Layout::narrow4:
            m.withScaleType([&](auto type) {
                quantizedRowsAvx2<NarrowBlock<Unpack4>, type()>(m, in.input.data(), in.groupSums.data(), out, begin,
                                                                end);
            });
            return;
        case Layout::narrow8:
            m.withScaleType([&](auto type) {
                quantizedRowsAvx2<NarrowBlock<Unpack8>, type()>(m, in.input.data(), in.groupSums.data(), out, begin,
                                                                end);
            });
            return;
#else
        default: return;
#endif
        }
    }

    std::size_t bytesPerRow() const
    {
        return w->byteSize() / std::max<std::size_t>(w->rows, 1);
    }
};

struct RowChunk {
    std::size_t product;
    std::size_t begin;
    std::size_t end;
};

// Row ranges of a few kilobytes at least, tens per thread: the pool hands each thread one run of
// consecutive chunks (one stream for the prefetchers) and evens out slow threads chunk by chunk.
const std::vector<RowChunk>& splitRows(const std::vector<const ProductPlan*>& plans, std::size_t threads)
{
    constexpr std::size_t minimumBytes = 8 * 1024;
    constexpr std::size_t chunksPerThread = 32;
    // The split depends only on the shapes and the thread count, and a decode step asks for the
    // same few splits every token: keep them.
    std::vector<std::size_t> key{threads};
    for (const auto* plan : plans)
        key.insert(key.end(),
                   {plan->w->rows, plan->w->cols, static_cast<std::size_t>(plan->w->bits),
                    static_cast<std::size_t>(plan->w->groupSize)});
    thread_local std::vector<std::pair<std::vector<std::size_t>, std::vector<RowChunk>>> known;
    for (const auto& [shapes, chunks] : known)
        if (shapes == key)
            return chunks;
    std::size_t total = 0;
    for (const auto* plan : plans)
        total += plan->w->byteSize();
    const std::size_t target = std::max(minimumBytes, total / (threads * chunksPerThread) + 1);
    std::vector<RowChunk> chunks;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        const std::size_t rows = plans[p]->w->rows;
        const std::size_t perRow = std::max<std::size_t>(plans[p]->bytesPerRow(), 1);
        // Multiples of four keep the kernels' row steps whole; sixteen rows at least, or a long
        // row's chunk is over before its call has paid for itself.
        const std::size_t step = std::max<std::size_t>(16, (target / perRow + 3) / 4 * 4);
        for (std::size_t r = 0; r < rows; r += step)
            chunks.push_back({p, r, std::min(rows, r + step)});
    }
    constexpr std::size_t kept = 32;
    if (known.size() == kept)
        known.erase(known.begin());
    known.emplace_back(std::move(key), std::move(chunks));
    return known.back().second;
}
}  // namespace

void WeightMatrix::readRow(std::size_t row, float* out) const
{
    if (quantized())
        dequantizeRowNatural(*this, row, out);
    else
        std::copy(dense + row * cols, dense + (row + 1) * cols, out);
}

void WeightMatrix::tile(const std::byte* bytes, std::size_t rows, std::size_t cols, std::uint32_t* out)
{
    WeightMatrix layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.bits = 4;
    layout.tiled = true;
    const std::size_t words = layout.wordsPerRow();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t word = 0; word < words; word += tileRunWords)
            std::memcpy(out + layout.wordOffset(r, word), bytes + (r * words + word) * 4, tileRunWords * 4);
}

std::size_t WeightMatrix::byteSize() const
{
    if (!quantized())
        return rows * cols * sizeof(float);
    return rows * (wordsPerRow() * sizeof(std::uint32_t) + 2 * groupsPerRow() * scaleBytes());
}

#if PELLORA_X86
namespace {

// A feature bit of CPUID, for the features clang 14's __builtin_cpu_supports has no name for.
enum class CpuidRegister { eax, ecx };
bool cpuidBit(unsigned leaf, unsigned subleaf, CpuidRegister reg, unsigned bit)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d))
        return false;
    return ((reg == CpuidRegister::eax ? a : c) >> bit & 1u) != 0;
}

}  // namespace
#endif

namespace Kernels {

bool avx2Available()
{
#if PELLORA_X86
    // Every processor with AVX2 converts halves (F16C: leaf 1, ECX bit 29), which the kernels
    // read scales with.
    static const bool available
        = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuidBit(1, 0, CpuidRegister::ecx, 29);
    return available;
#else
    return false;
#endif
}

bool avx512Available()
{
#if PELLORA_X86
    static const bool available = avx2Available() && __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
    return available;
#else
    return false;
#endif
}

bool avxVnniAvailable()
{
#if PELLORA_X86
    // leaf 7, sub-leaf 1, EAX bit 4
    static const bool available = avx2Available() && cpuidBit(7, 1, CpuidRegister::eax, 4);
    return available;
#else
    return false;
#endif
}

std::vector<Path> availablePaths()
{
    std::vector<Path> paths = {Path::portable};
    if (avx2Available())
        paths.push_back(Path::avx2);
    if (avxVnniAvailable())
        paths.push_back(Path::avxVnni);
    if (avx512Available())
        paths.push_back(Path::avx512);
    return paths;
}

Path activePath()
{
    // The widest path the processor has, or the widest it has up to the forced one (a processor
    // may have AVX-512 without AVX-VNNI).
    const int forced = forcedPath.load(std::memory_order_relaxed);
    static const std::vector<Path> available = availablePaths();
    Path chosen = Path::portable;
    for (const Path path : available)
        if (forced < 0 || static_cast<int>(path) <= forced)
            chosen = path;
    return chosen;
}

void forcePath(std::optional<Path> path)
{
    forcedPath.store(path ? static_cast<int>(*path) : -1);
}

void matvec(const WeightMatrix& w, const float* x, float* y, ThreadPool& pool)
{
    matvecs({Product{.weight = &w, .x = x, .y = y}}, pool);
}

void matvecs(std::initializer_list<Product> products, ThreadPool& pool)
{
    std::vector<ProductPlan> plans;
    plans.reserve(products.size());
    for (const auto& product : products)
        plans.push_back(ProductPlan::make(product.weight));
    std::vector<const ProductPlan*> order;
    for (const auto& plan : plans)
        order.push_back(&plan);
    const auto& chunks = splitRows(order, pool.size());
    auto outputs = std::data(products);
    const std::uint64_t job = nextJob();
    pool.parallelFor(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> values;
        for (std::size_t c = begin; c < end; ++c) {
            const RowChunk& chunk = chunks[c];
            const Product& product = outputs[chunk.product];
            const ProductPlan& plan = plans[chunk.product];
            const PreparedInput& input = preparedInput(job, product, plan.layout);
            float* y = product.y + chunk.begin;
            if (!product.bias && !product.accumulate) {
                plan.rows(input, y, chunk.begin, chunk.end);
                continue;
            }
            const std::size_t count = chunk.end - chunk.begin;
            values.resize(count);
            plan.rows(input, values.data(), chunk.begin, chunk.end);
            const float* bias = product.bias ? product.bias + chunk.begin : nullptr;
            for (std::size_t i = 0; i < count; ++i)
                y[i] = (product.accumulate ? y[i] : 0.f) + values[i] + (bias ? bias[i] : 0.f);
        }
    });
}

void gatedMatvec(const WeightMatrix& gate, const WeightMatrix& up, const float* x, float* out, ThreadPool& pool,
                 const float* norm, float normEps)
{
    const ProductPlan plans[2] = {ProductPlan::make(&gate), ProductPlan::make(&up)};
    const Product inputs[2] = {{.weight = &gate, .x = x, .y = out, .norm = norm, .normEps = normEps},
                               {.weight = &up, .x = x, .y = out, .norm = norm, .normEps = normEps}};
    const auto& chunks = splitRows({&plans[0]}, pool.size());
    const std::uint64_t job = nextJob();
    pool.parallelFor(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> upValues;
        for (std::size_t c = begin; c < end; ++c) {
            const RowChunk& chunk = chunks[c];
            upValues.resize(chunk.end - chunk.begin);
            plans[0].rows(preparedInput(job, inputs[0], plans[0].layout), out + chunk.begin, chunk.begin, chunk.end);
            plans[1].rows(preparedInput(job, inputs[1], plans[1].layout), upValues.data(), chunk.begin, chunk.end);
            for (std::size_t r = chunk.begin; r < chunk.end; ++r) {
                const float g = out[r];
                out[r] = g / (1.0f + std::exp(-g)) * upValues[r - chunk.begin];
            }
        }
    });
}

namespace {

// How a product's tiles are shared out: tiles of 16 rows, and with few tiles (the key and value
// projections) the tokens split as well, so that every thread has work.
struct TileParts {
    std::size_t tiles;
    std::size_t parts;    // token runs per tile
    std::size_t perPart;  // tokens per run

    TileParts(std::size_t rows, std::size_t n, std::size_t threads)
    {
        constexpr std::size_t tileRows = 16;
        constexpr std::size_t tasksPerThread = 4;
        constexpr std::size_t shortestPart = 24;  // tokens
        tiles = (rows + tileRows - 1) / tileRows;
        const std::size_t wanted = tasksPerThread * threads;
        parts = 1;
        if (tiles < wanted)
            parts
                = std::clamp<std::size_t>((wanted + tiles - 1) / tiles, 1, std::max<std::size_t>(1, n / shortestPart));
        perPart = (n + parts - 1) / parts;
    }
};

// Float weights: tiles of 16 rows against runs of tokens, a block of tokens at a time, so that the
// tile and the block's inputs both stay in the second-level cache.
void floatMatmul(const WeightMatrix& w, const float* x, std::size_t n, float* y, ThreadPool& pool)
{
    constexpr std::size_t tileRows = 16;
    constexpr std::size_t tokenBlock = 48;
    const TileParts split(w.rows, n, pool.size());
    [[maybe_unused]] const Path path = activePath();  // unread in debug builds
    pool.parallelFor(split.tiles * split.parts, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t r0 = task / split.parts * tileRows;
            const std::size_t first = task % split.parts * split.perPart;
            const std::size_t last = std::min(n, first + split.perPart);
            const std::size_t count = std::min(tileRows, w.rows - r0);
            const float* rows[tileRows];
            for (std::size_t i = 0; i < count; ++i)
                rows[i] = w.dense + (r0 + i) * w.cols;
            for (std::size_t t = first; t < last; t += tokenBlock) {
                const std::size_t tokens = std::min(tokenBlock, last - t);
                const float* xt = x + t * w.cols;
                float* yt = y + t * w.rows + r0;
                // See attendStretch for why debug builds take the portable kernel.
#if PELLORA_X86 && defined(__OPTIMIZE__)
                if (path == Path::avx512) {
                    Internal::floatTileAvx512(rows, count, xt, tokens, w.cols, w.rows, yt);
                    continue;
                }
                if (path != Path::portable) {
                    Internal::floatTileAvx2(rows, count, xt, tokens, w.cols, w.rows, yt);
                    continue;
                }
#endif
                Internal::floatTilePortable(rows, count, xt, tokens, w.cols, w.rows, yt);
            }
        }
    });
}

Internal::PromptTileKernel promptTileKernel()
{
    switch (activePath()) {
#if PELLORA_X86
    case Path::avx512: return Internal::promptTileAvx512;
    case Path::avxVnni: return Internal::promptTileAvxVnni;
    case Path::avx2: return Internal::promptTileAvx2;
#endif
    default: return Internal::promptTilePortable;
    }
}

// A band of tiles that a thread keeps unpacked while it works through the band's token runs:
// each run of tokens is read from cache once for all of them.
struct PromptBandScratch {
    static constexpr std::size_t largestBand = 8;  // tiles
    std::uint64_t job = 0;
    std::size_t band = 0;
    std::size_t count = 0;
    MemoryBuffer<std::uint8_t> codes;
    MemoryBuffer<float> scales;
    MemoryBuffer<float> biases;
    Internal::PromptTile unpacked[largestBand];

    void prepare(const WeightMatrix& w, std::uint64_t forJob, std::size_t index, std::size_t bandTiles)
    {
        if (job == forJob && band == index)
            return;
        using Internal::PromptTile;
        const std::size_t codeCount = PromptTile::codeCount(w.cols);
        const std::size_t scaleCount = PromptTile::scaleCount(w.cols, static_cast<std::size_t>(w.groupSize));
        const std::size_t tiles = (w.rows + PromptTile::rows - 1) / PromptTile::rows;
        count = std::min(bandTiles, tiles - index * bandTiles);
        if (codes.size() < count * codeCount)
            codes = MemoryBuffer<std::uint8_t>(count * codeCount);
        if (scales.size() < count * scaleCount) {
            scales = MemoryBuffer<float>(count * scaleCount);
            biases = MemoryBuffer<float>(count * scaleCount);
        }
        for (std::size_t k = 0; k < count; ++k) {
            Internal::PromptTile& tile = unpacked[k];
            tile.codes = codes.data() + k * codeCount;
            tile.scales = scales.data() + k * scaleCount;
            tile.biases = biases.data() + k * scaleCount;
            const std::size_t firstRow = (index * bandTiles + k) * PromptTile::rows;
            switch (activePath()) {
#if PELLORA_X86
            case Path::avx512: Internal::unpackPromptTileAvx512(w, firstRow, tile); break;
            case Path::avxVnni:
            case Path::avx2: Internal::unpackPromptTileAvx2(w, firstRow, tile); break;
#endif
            default: Internal::unpackPromptTile(w, firstRow, tile); break;
            }
        }
        job = forJob;
        band = index;
    }
};

// Quantised weights: bands of up to eight tiles of 16 rows, each tile unpacked once, and per
// band the tokens in runs whose rounded inputs stay in the second-level cache while every tile
// of the band multiplies them (read from the third-level cache once per tile, a step's inputs
// would be what eight threads wait on). With few bands (the key and value projections) the
// tokens are split between tasks as well, so that every thread has work; each task unpacks its
// band again.
void integerMatmul(const WeightMatrix& w, const PromptInput& x, float* y, ThreadPool& pool)
{
    using Internal::PromptTile;
    x.quantize(pool);
    const std::size_t n = x.count();
    constexpr std::size_t group = PromptInput::tokenGroup;
    constexpr std::size_t bandBytes = 384 * 1024;  // unpacked tiles of a band
    constexpr std::size_t runBytes = 128 * 1024;   // rounded inputs of a run
    constexpr std::size_t tasksPerThread = 4;
    constexpr std::size_t shortestPart = 32;  // tokens
    const std::size_t tiles = (w.rows + PromptTile::rows - 1) / PromptTile::rows;
    const std::size_t wanted = tasksPerThread * pool.size();
    const std::size_t tileBytes = PromptTile::codeCount(w.cols);
    // as many tiles per band as fit; with few bands the tokens are split instead, which reads
    // the weights once more per part but the inputs no more often
    const std::size_t bandTiles = std::clamp<std::size_t>(bandBytes / tileBytes, 1, PromptBandScratch::largestBand);
    const std::size_t bands = (tiles + bandTiles - 1) / bandTiles;
    const std::size_t parts = bands < wanted
        ? std::clamp<std::size_t>((wanted + bands - 1) / bands, 1, std::max<std::size_t>(1, n / shortestPart))
        : 1;
    // whole token groups per part and run, so that the kernels take the widest runs
    const std::size_t perPart = ((n + parts - 1) / parts + group - 1) / group * group;
    const std::size_t run = std::max<std::size_t>(group, runBytes / (PromptInput::digitCount * w.cols) / group * group);
    const Internal::PromptTileKernel kernel = promptTileKernel();
    const std::uint64_t job = nextJob();
    pool.parallelFor(bands * parts, 1, [&](std::size_t begin, std::size_t end) {
        thread_local PromptBandScratch scratch;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t band = task / parts;
            const std::size_t first = task % parts * perPart;
            if (first >= n)
                continue;
            const std::size_t last = std::min(n, first + perPart);
            scratch.prepare(w, job, band, bandTiles);
            for (std::size_t t = first; t < last; t += run)
                for (std::size_t k = 0; k < scratch.count; ++k)
                    kernel(scratch.unpacked[k], x, t, std::min(last, t + run),
                           y + (band * bandTiles + k) * PromptTile::rows, w.rows);
        }
    });
}

}  // namespace

void matmul(const WeightMatrix& w, const float* x, std::size_t n, float* y, ThreadPool& pool)
{
    const PromptInput input(x, n, w.cols);
    matmul(w, input, y, pool);
}

void matmul(const WeightMatrix& w, const PromptInput& x, float* y, ThreadPool& pool)
{
    if (x.count() == 1) {
        matvec(w, x.floats(), y, pool);
        return;
    }
    if (w.quantized()) {
        integerMatmul(w, x, y, pool);
        return;
    }
    floatMatmul(w, x.floats(), x.count(), y, pool);
}

void addScaled(float alpha, const float* x, std::size_t n, float* y)
{
#if PELLORA_X86
    if (useAvx2()) {
        Internal::addScaledAvx2(alpha, x, n, y);
        return;
    }
#endif
    Internal::addScaledPortable(alpha, x, n, y);
}

void attendStretch(const float* queries, std::size_t heads, const float* keys, const float* values, std::size_t stride,
                   std::size_t first, std::size_t last, std::size_t dim, float scale, float* maxima, float* totals,
                   float* outputs, float* scores)
{
    // The vector kernels share one body that passes vectors by value between functions built for
    // different instruction sets; that is only sound once the optimiser has inlined it all, so
    // an unoptimised (debug) build takes the portable kernel.
#if PELLORA_X86 && defined(__OPTIMIZE__)
    if (activePath() == Path::avx512 && dim % 16 == 0) {
        Internal::attendStretchAvx512(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals,
                                      outputs, scores);
        return;
    }
    if (useAvx2() && dim % 8 == 0) {
        Internal::attendStretchAvx2(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals,
                                    outputs, scores);
        return;
    }
#endif
    Internal::attendStretchPortable(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals,
                                    outputs, scores);
}

std::size_t attendPromptScratch(std::size_t rows, std::size_t dim)
{
    // rows rounded up to the widest vector
    return (2 * dim + Internal::promptKeyBlock + 2) * ((rows + 15) / 16 * 16);
}

void attendPrompt(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                  const float* keys, const float* values, std::size_t stride, std::size_t visible, std::size_t dim,
                  float scale, float* outputs, std::size_t outputStride, float* scratch)
{
    // See attendStretch for why debug builds take the portable kernel.
#if PELLORA_X86 && defined(__OPTIMIZE__)
    if (dim % 4 == 0 && activePath() == Path::avx512) {
        Internal::attendPromptAvx512(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale,
                                     outputs, outputStride, scratch);
        return;
    }
    if (dim % 4 == 0 && useAvx2()) {
        Internal::attendPromptAvx2(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale,
                                   outputs, outputStride, scratch);
        return;
    }
#endif
    Internal::attendPromptPortable(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale,
                                   outputs, outputStride, scratch);
}

void rmsNorm(const float* x, const float* weight, std::size_t size, float eps, float* out)
{
    Internal::rmsNormPortable(x, weight, size, eps, out);
}

}  // namespace Kernels
}  // namespace pellora
