#pragma once

#include <cstddef>

namespace pellora {

// Keys and values of every layer for the positions processed so far, in float, without a size
// limit. Layout per layer: [kv head][position][head dim], so that attention reads one head's
// positions as one contiguous stream. Each head's stream lies in address space reserved for
// `reservedPositions` positions up front and given memory page by page as positions are written,
// so that the cache holds (and the accountant counts) what its positions need and growth copies
// nothing; past the reservation, the whole cache moves to one twice as large.
class KeyValueCache {
public:
    static constexpr std::size_t defaultReservedPositions = 32768;

    KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim,
                  std::size_t reservedPositions = defaultReservedPositions);
    ~KeyValueCache();
    KeyValueCache(KeyValueCache&& other) noexcept;
    KeyValueCache& operator=(KeyValueCache&& other) noexcept;
    KeyValueCache(const KeyValueCache&) = delete;
    KeyValueCache& operator=(const KeyValueCache&) = delete;

    std::size_t length() const { return length_; }
    std::size_t headDim() const { return headDim_; }
    // Makes room for `count` more positions; the caller then writes them and calls `advance`.
    // std::bad_alloc when the system has no address space for them.
    void reserve(std::size_t count);
    void advance(std::size_t count) { length_ += count; }
    // The first position of a head; positions are headDim() floats apart.
    float* keys(std::size_t layer, std::size_t kvHead) { return stream(2 * layer, kvHead); }
    float* values(std::size_t layer, std::size_t kvHead) { return stream(2 * layer + 1, kvHead); }
    void clear() { length_ = 0; }
    // Bytes of memory the positions reserved so far take (counted by the memory accountant).
    std::size_t bytes() const { return accounted_; }

private:
    float* stream(std::size_t kind, std::size_t kvHead) { return base_ + (kind * kvHeads_ + kvHead) * streamFloats_; }
    std::size_t streams() const { return 2 * layers_ * kvHeads_; }
    // Bytes of one stream's first `positions` positions, in whole pages.
    std::size_t committedBytes(std::size_t positions) const;
    // Address space for `positions` per stream; nullptr when the system has none.
    static float* map(std::size_t bytes);
    void release();

    std::size_t layers_;
    std::size_t kvHeads_;
    std::size_t headDim_;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;      // positions counted so far (the high-water mark)
    std::size_t reserved_ = 0;      // positions each stream has address space for
    std::size_t streamFloats_ = 0;  // floats between the starts of two streams
    std::size_t mappedBytes_ = 0;
    std::size_t accounted_ = 0;
    float* base_ = nullptr;
};

}  // namespace pellora
