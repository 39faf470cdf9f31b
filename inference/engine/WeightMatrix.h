#pragma once

#include "inference/engine/HalfFloat.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pellora {

// A linear layer's weight of `rows` outputs by `cols` inputs, row-major: either plain float, or
// group-wise affine quantised (w = scale * q + bias per group of `groupSize` inputs, q packed
// little-endian into 32-bit words, low bits first). The scales and biases stay in the file's
// format (`scaleType`: 16-bit ones are widened as the kernels read them, which keeps the bytes a
// decode step streams down). Those of consecutive rows are `scaleStride` values apart (0: one
// row's groups); the model keeps a row's scales and biases side by side so that a product
// streams one array instead of two. The pointers belong to the model.
struct WeightMatrix {
    enum class ScaleType : std::uint8_t { f32, f16, bf16 };
    // The stored value of a scale type and its widening.
    template <ScaleType T>
    struct Scale {
        using Value = std::uint16_t;
        static float widen(Value v) { return T == ScaleType::f16 ? halfToFloat(v) : bfloat16ToFloat(v); }
    };

    std::size_t rows = 0;
    std::size_t cols = 0;
    const float* dense = nullptr;
    const std::uint32_t* packed = nullptr;
    const void* scales = nullptr;
    const void* biases = nullptr;
    ScaleType scaleType = ScaleType::f32;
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
    std::size_t scaleBytes() const { return scaleType == ScaleType::f32 ? sizeof(float) : sizeof(std::uint16_t); }
    // A row's scales and biases as stored, for kernels built for scale type T.
    template <ScaleType T>
    const typename Scale<T>::Value* scaleRow(std::size_t row) const
    {
        return static_cast<const typename Scale<T>::Value*>(scales) + row * rowScaleStride();
    }
    template <ScaleType T>
    const typename Scale<T>::Value* biasRow(std::size_t row) const
    {
        return static_cast<const typename Scale<T>::Value*>(biases) + row * rowScaleStride();
    }
    // One scale or bias, widened (the slow way: for code that reads a few).
    float scale(std::size_t row, std::size_t group) const { return widened(scales, row * rowScaleStride() + group); }
    float bias(std::size_t row, std::size_t group) const { return widened(biases, row * rowScaleStride() + group); }
    // Calls f with std::integral_constant<ScaleType, T> for this matrix's scale type, so that a
    // kernel is built once per type.
    template <typename F>
    decltype(auto) withScaleType(F&& f) const
    {
        switch (scaleType) {
        case ScaleType::f16: return f(std::integral_constant<ScaleType, ScaleType::f16>{});
        case ScaleType::bf16: return f(std::integral_constant<ScaleType, ScaleType::bf16>{});
        case ScaleType::f32: break;
        }
        return f(std::integral_constant<ScaleType, ScaleType::f32>{});
    }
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

private:
    std::size_t rowScaleStride() const { return scaleStride ? scaleStride : groupsPerRow(); }
    float widened(const void* values, std::size_t index) const
    {
        switch (scaleType) {
        case ScaleType::f16: return halfToFloat(static_cast<const std::uint16_t*>(values)[index]);
        case ScaleType::bf16: return bfloat16ToFloat(static_cast<const std::uint16_t*>(values)[index]);
        case ScaleType::f32: break;
        }
        return static_cast<const float*>(values)[index];
    }
};

template <>
struct WeightMatrix::Scale<WeightMatrix::ScaleType::f32> {
    using Value = float;
    static float widen(Value v) { return v; }
};

}  // namespace pellora
