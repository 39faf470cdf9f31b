#include "inference/engine/KernelsInternal.h"

#include <algorithm>
#include <cstring>

namespace pellora::Kernels::Internal {

namespace {

// One run of 16 words (a tile's run, contiguous in either layout) of the rows of a tile, as
// centred input pairs, 32 bits each, into the tile's lines. Run by run, so that the lines being
// written (4 KiB for 4-bit rows) stay in the first-level cache while every row adds its pairs.
template <int Bits>
void unpackRuns(const WeightMatrix& w, std::size_t firstRow, std::size_t rows, std::int32_t* pairs)
{
    constexpr std::size_t perWord = 32 / Bits;
    constexpr std::uint32_t mask = (1u << Bits) - 1u;
    constexpr std::uint32_t centre = 1u << (Bits - 1);
    const std::size_t words = w.cols / perWord;
    for (std::size_t word = 0; word < words; word += WeightMatrix::tileRunWords) {
        const std::size_t count = std::min<std::size_t>(WeightMatrix::tileRunWords, words - word);
        std::int32_t* line = pairs + word * perWord / 2 * PromptTile::rows;
        for (std::size_t r = 0; r < rows; ++r) {
            const std::uint32_t* run = w.rowWords(firstRow + r, word);
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t value = run[k];
                for (std::size_t j = 0; j < perWord / 2; ++j) {
                    const std::uint32_t low = ((value >> (2 * j * Bits)) & mask) - centre;
                    const std::uint32_t high = ((value >> ((2 * j + 1) * Bits)) & mask) - centre;
                    line[(k * perWord / 2 + j) * PromptTile::rows + r]
                        = static_cast<std::int32_t>((low & 0xFFFFu) | (high << 16));
                }
            }
        }
    }
}

}  // namespace

void unpackPromptScales(const WeightMatrix& w, std::size_t firstRow, PromptTile& tile)
{
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    tile.cols = cols;
    tile.groupSize = static_cast<std::size_t>(w.groupSize);
    tile.validRows = std::min(PromptTile::rows, w.rows - firstRow);
    const float centre = static_cast<float>(1 << (w.bits - 1));
    auto* pairs = reinterpret_cast<std::int32_t*>(tile.codes);
    for (std::size_t r = 0; r < PromptTile::rows; ++r) {
        const bool valid = r < tile.validRows;
        if (!valid)
            for (std::size_t pair = 0; pair < cols / 2; ++pair)
                pairs[pair * PromptTile::rows + r] = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            const float scale = valid ? w.scaleRow(firstRow + r)[g] : 0.f;
            tile.scales[g * PromptTile::rows + r] = scale;
            tile.biases[g * PromptTile::rows + r] = valid ? w.biasRow(firstRow + r)[g] + scale * centre : 0.f;
        }
    }
}

void unpackPromptTile(const WeightMatrix& w, std::size_t firstRow, PromptTile& tile)
{
    unpackPromptScales(w, firstRow, tile);
    // The pairs as 32-bit values: the tile's storage is aligned for them.
    auto* pairs = reinterpret_cast<std::int32_t*>(tile.codes);
    if (w.bits == 4)
        unpackRuns<4>(w, firstRow, tile.validRows, pairs);
    else
        unpackRuns<8>(w, firstRow, tile.validRows, pairs);
}

void promptTilePortable(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                        std::size_t stride)
{
    constexpr std::size_t rows = PromptTile::rows;
    constexpr std::size_t block = PromptInput::blockSize;
    const std::size_t blocks = tile.cols / block;
    const std::size_t blocksPerGroup = tile.groupSize / block;
    for (std::size_t t = begin; t < end; ++t) {
        const std::int16_t* values = input.values(t);
        const float* scales = input.scales(t);
        const float* sums = input.sums(t);
        float total[rows] = {};
        for (std::size_t b = 0; b < blocks; ++b) {
            std::int32_t acc[rows] = {};
            std::int32_t residualAcc[rows] = {};
            const std::int16_t* x = values + 2 * b * block;
            const std::int16_t* residuals = x + block;
            for (std::size_t pair = 0; pair < block / 2; ++pair) {
                const std::int16_t* w = tile.codes + (b * block / 2 + pair) * 2 * rows;
                const std::int32_t x0 = x[2 * pair];
                const std::int32_t x1 = x[2 * pair + 1];
                for (std::size_t r = 0; r < rows; ++r)
                    acc[r] += w[2 * r] * x0 + w[2 * r + 1] * x1;
                const std::int32_t e0 = residuals[2 * pair];
                const std::int32_t e1 = residuals[2 * pair + 1];
                for (std::size_t r = 0; r < rows; ++r)
                    residualAcc[r] += w[2 * r] * e0 + w[2 * r + 1] * e1;
            }
            const float* s = tile.scales + b / blocksPerGroup * rows;
            for (std::size_t r = 0; r < rows; ++r) {
                const float sum
                    = static_cast<float>(acc[r]) + static_cast<float>(residualAcc[r]) * PromptInput::residualUnit;
                total[r] += sum * (s[r] * scales[b]);
            }
        }
        for (std::size_t g = 0; g < blocks / blocksPerGroup; ++g) {
            float sum = 0.f;
            for (std::size_t b = g * blocksPerGroup; b < (g + 1) * blocksPerGroup; ++b)
                sum += sums[b];
            for (std::size_t r = 0; r < rows; ++r)
                total[r] += tile.biases[g * rows + r] * sum;
        }
        std::copy(total, total + tile.validRows, y + t * stride);
    }
}

}  // namespace pellora::Kernels::Internal
