#pragma once

#include "inference/engine/MemoryAccountant.h"

#include <cstddef>
#include <vector>

namespace pellora {

// Keys and values of every layer for the positions processed so far, in float, without a size
// limit: storage doubles when full. Layout per layer: [kv head][position][head dim], so that
// attention reads one head's positions as one contiguous stream.
class KeyValueCache {
public:
    KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim);

    std::size_t length() const { return length_; }
    std::size_t headDim() const { return headDim_; }
    // Makes room for `count` more positions; the caller then writes them and calls `advance`.
    void reserve(std::size_t count);
    void advance(std::size_t count) { length_ += count; }
    // The first position of a head; positions are headDim() floats apart.
    float* keys(std::size_t layer, std::size_t kvHead) { return keys_[layer].data() + kvHead * capacity_ * headDim_; }
    float* values(std::size_t layer, std::size_t kvHead)
    {
        return values_[layer].data() + kvHead * capacity_ * headDim_;
    }
    void clear() { length_ = 0; }

private:
    std::size_t kvHeads_;
    std::size_t headDim_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    std::vector<MemoryBuffer<float>> keys_;
    std::vector<MemoryBuffer<float>> values_;
};

}  // namespace pellora
