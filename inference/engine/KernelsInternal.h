#pragma once

// What the kernel files share: the vector headers and the prompt products' tiles and kernels
// per instruction set. Kernels.cpp dispatches; KernelsPortable.cpp is the reference the tests
// compare the vector paths with.

#include "inference/engine/PromptInput.h"
#include "inference/engine/WeightMatrix.h"

#include <cstddef>
#include <cstdint>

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

// Sixteen rows of a quantised weight unpacked for the prompt products, so that a kernel reads
// them once per group of tokens from cache: the codes as 16-bit integers with each input pair of
// the 16 rows side by side ([cols / 2][16 rows][2], one 64-byte vector per pair), and the scales
// and biases per group ([groups][16 rows]). Rows past the matrix are zero. The codes are centred
// (q - 2^(bits - 1), the bias takes the difference), which halves the error the rounded input
// brings into the products.
struct PromptTile {
    static constexpr std::size_t rows = 16;
    std::int16_t* codes = nullptr;  // 64-byte aligned
    float* scales = nullptr;
    float* biases = nullptr;
    std::size_t cols = 0;
    std::size_t groupSize = 0;
    std::size_t validRows = 0;

    static std::size_t codeCount(std::size_t cols) { return cols * rows; }
    static std::size_t scaleCount(std::size_t cols, std::size_t groupSize) { return cols / groupSize * rows; }
};

// Rows [firstRow, firstRow + 16) of `weight` into `tile`, whose buffers are sized for its columns.
using PromptTileUnpack = void (*)(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void unpackPromptTile(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
// The tile's shape, scales and biases, and zero codes for the rows past the matrix: what an
// unpacking of the codes leaves to others.
void unpackPromptScales(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);

// y[t * stride + r] for the tile's valid rows r and tokens t in [begin, end): the rows' products
// with the rounded inputs, plus bias times the exact input sum per group.
using PromptTileKernel = void (*)(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end,
                                  float* y, std::size_t stride);
void promptTilePortable(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                        std::size_t stride);
#if PELLORA_X86
// Decode products of 4-bit rows (groups of 64 or more) in integers on AVX2: the input rounded to
// integers v of at most 2^22 - 1 in magnitude with one scale, split into three signed base-256
// digits, stored per 64 inputs as the top digits of the even inputs, of the odd ones, then the
// middle and low digits likewise (32-byte aligned); the weights' nibbles are the unsigned operand
// of the byte products (vpmaddubsw), each 16-bit sum at most 2 * 2 * 15 * 128.
constexpr std::size_t integerDecodeInputs = 64;
constexpr std::size_t integerDecodeBytes = 192;
// Returns the scale of the codes.
float quantizeDecodeInputAvx2(const float* x, std::size_t cols, std::int8_t* bytes);
// Rows [begin, end) of W x into out[0, end - begin), from the rounded input and the exact group sums.
void integerRowsAvx2(const WeightMatrix& weight, const std::int8_t* xq, float inputScale, const float* groupSums,
                     float* out, std::size_t begin, std::size_t end);
// PromptInput::quantizeToken with vectors.
void quantizePromptTokenAvx2(const float* x, std::size_t cols, std::int16_t* values, float* scales, float* sums);
void quantizePromptTokenAvx512(const float* x, std::size_t cols, std::int16_t* values, float* scales, float* sums);
void promptTileAvx2(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                    std::size_t stride);
void promptTileAvxVnni(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                       std::size_t stride);
// unpackPromptTile with vectors, for rows of whole runs of 16 words (others take the reference).
void unpackPromptTileAvx2(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void unpackPromptTileAvx512(const WeightMatrix& weight, std::size_t firstRow, PromptTile& tile);
void promptTileAvx512(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                      std::size_t stride);
#endif

}  // namespace pellora::Kernels::Internal
