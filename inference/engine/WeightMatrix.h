#pragma once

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

    bool quantized() const { return packed != nullptr; }
    std::size_t wordsPerRow() const { return cols * static_cast<std::size_t>(bits) / 32; }
    std::size_t groupsPerRow() const { return cols / static_cast<std::size_t>(groupSize); }
    const float* scaleRow(std::size_t row) const { return scales + row * (scaleStride ? scaleStride : groupsPerRow()); }
    const float* biasRow(std::size_t row) const { return biases + row * (scaleStride ? scaleStride : groupsPerRow()); }
    // Row `row` in input order (an embedding lookup).
    void readRow(std::size_t row, float* out) const;
    // Bytes the kernels read for one pass over the whole matrix.
    std::size_t byteSize() const;
};

}  // namespace pellora
