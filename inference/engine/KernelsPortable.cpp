#include "inference/engine/KernelsInternal.h"

#include <algorithm>
#include <cstring>

namespace pellora::Kernels::Internal {

void unpackPromptTile(const WeightMatrix& w, std::size_t firstRow, PromptTile& tile)
{
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t bits = static_cast<std::size_t>(w.bits);
    const std::size_t perWord = 32 / bits;
    const std::uint32_t mask = (1u << bits) - 1u;
    tile.cols = cols;
    tile.groupSize = static_cast<std::size_t>(w.groupSize);
    tile.validRows = std::min(PromptTile::rows, w.rows - firstRow);
    const std::int32_t centre = 1 << (bits - 1);
    for (std::size_t r = 0; r < PromptTile::rows; ++r) {
        std::int16_t* out = tile.codes + 2 * r;
        if (r >= tile.validRows) {
            for (std::size_t i = 0; i < cols; ++i)
                out[i / 2 * 2 * PromptTile::rows + i % 2] = 0;
            for (std::size_t g = 0; g < groups; ++g)
                tile.scales[g * PromptTile::rows + r] = tile.biases[g * PromptTile::rows + r] = 0.f;
            continue;
        }
        const std::size_t row = firstRow + r;
        // A row's words come in runs of 16 (a tile's run) or all in one.
        for (std::size_t word = 0; word < cols / perWord; ++word) {
            std::uint32_t value = *w.rowWords(row, word);
            for (std::size_t j = 0; j < perWord; ++j, value >>= bits) {
                const std::size_t i = word * perWord + j;
                out[i / 2 * 2 * PromptTile::rows + i % 2] = static_cast<std::int16_t>((value & mask) - centre);
            }
        }
        for (std::size_t g = 0; g < groups; ++g) {
            tile.scales[g * PromptTile::rows + r] = w.scaleRow(row)[g];
            tile.biases[g * PromptTile::rows + r] = w.biasRow(row)[g] + w.scaleRow(row)[g] * centre;
        }
    }
}

void promptTilePortable(const PromptTile& tile, const PromptInput& input, std::size_t begin, std::size_t end, float* y,
                        std::size_t stride)
{
    constexpr std::size_t rows = PromptTile::rows;
    constexpr std::size_t block = PromptInput::blockSize;
    const std::size_t blocks = tile.cols / block;
    const std::size_t blocksPerGroup = tile.groupSize / block;
    for (std::size_t t = begin; t < end; ++t) {
        const std::int16_t* x = input.codes(t);
        const std::int16_t* residuals = input.residuals(t);
        const float* scales = input.scales(t);
        const float* sums = input.sums(t);
        float total[rows] = {};
        for (std::size_t b = 0; b < blocks; ++b) {
            std::int32_t acc[rows] = {};
            std::int32_t residualAcc[rows] = {};
            for (std::size_t pair = b * block / 2; pair < (b + 1) * block / 2; ++pair) {
                const std::int16_t* w = tile.codes + pair * 2 * rows;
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
