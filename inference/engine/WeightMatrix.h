#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace pellora {

// A linear layer's weight of `rows` outputs by `cols` inputs, row-major: either plain float, or
// group-wise affine quantised (w = scale * q + bias per group of `groupSize` inputs, q packed
// little-endian into 32-bit words, low bits first). The scales and biases of consecutive rows
// are `scaleStride` floats apart (0: one row's groups); the model keeps a row's scales and
// biases side by side so that a product streams one array instead of two. The pointers belong
// to the model.
struct WeightMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    const float* dense = nullptr;
    const std::uint32_t* packed = nullptr;
    const float* scales = nullptr;
    const float* biases = nullptr;
    int bits = 0;
    int groupSize = 0;
    std::size_t scaleStride = 0;
    // 4-bit rows of whole 128-input blocks, four rows at a time, may be stored as tiles: block b
    // of rows 4t to 4t+3 side by side (runs of 16 words), so that a kernel reading four rows at
    // once reads one sequential range. `packed` then points at the tiles.
    bool tiled = false;

    // The quantised formats the kernels read (the prompt products need groups of whole 32-input
    // blocks).
    static constexpr std::array<int, 2> supportedBits = {4, 8};
    static constexpr std::array<int, 3> supportedGroupSizes = {32, 64, 128};
    static constexpr bool supportsBits(int bits)
    {
        return std::find(supportedBits.begin(), supportedBits.end(), bits) != supportedBits.end();
    }
    static constexpr bool supportsGroupSize(int groupSize)
    {
        return std::find(supportedGroupSizes.begin(), supportedGroupSizes.end(), groupSize)
            != supportedGroupSizes.end();
    }

    bool quantized() const { return packed != nullptr; }
    std::size_t wordsPerRow() const { return cols * static_cast<std::size_t>(bits) / 32; }
    std::size_t groupsPerRow() const { return cols / static_cast<std::size_t>(groupSize); }
    const float* scaleRow(std::size_t row) const { return scales + row * (scaleStride ? scaleStride : groupsPerRow()); }
    const float* biasRow(std::size_t row) const { return biases + row * (scaleStride ? scaleStride : groupsPerRow()); }
    static constexpr std::size_t tileRows = 4;
    static constexpr std::size_t tileRunWords = 16;
    static bool canTile(std::size_t rows, std::size_t cols, int bits)
    {
        return bits == 4 && cols % 128 == 0 && rows % tileRows == 0;
    }
    // Where word `word` of row `row` lies; the rest of its run of 16 words follows it.
    std::size_t wordOffset(std::size_t row, std::size_t word) const
    {
        if (!tiled)
            return row * wordsPerRow() + word;
        return (row - row % tileRows) * wordsPerRow() + (word - word % tileRunWords) * tileRows
            + (row % tileRows) * tileRunWords + word % tileRunWords;
    }
    const std::uint32_t* rowWords(std::size_t row, std::size_t word) const { return packed + wordOffset(row, word); }
    // Row-major quantised words (`bytes`, any alignment) of a matrix that canTile, as tiles.
    static void tile(const std::byte* bytes, std::size_t rows, std::size_t cols, std::uint32_t* out);
    // Row `row` in input order (an embedding lookup).
    void readRow(std::size_t row, float* out) const;
    // Bytes the kernels read for one pass over the whole matrix.
    std::size_t byteSize() const;
};

}  // namespace pellora
