#pragma once

#include "inference/engine/MemoryAccountant.h"

#include <cstddef>
#include <vector>

namespace pellora {

// Keys and values of every layer for the positions processed so far, in float, without a size
// limit: storage doubles when full. Layout per layer: [position][kv head][head dim].
class KeyValueCache {
public:
    KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim);

    std::size_t length() const { return length_; }
    std::size_t rowSize() const { return rowSize_; }
    // Makes room for `count` more positions; the caller then writes them and calls `advance`.
    void reserve(std::size_t count);
    void advance(std::size_t count) { length_ += count; }
    float* keys(std::size_t layer) { return keys_[layer].data(); }
    float* values(std::size_t layer) { return values_[layer].data(); }
    void clear() { length_ = 0; }

private:
    std::size_t rowSize_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    std::vector<MemoryBuffer<float>> keys_;
    std::vector<MemoryBuffer<float>> values_;
};

}  // namespace pellora
