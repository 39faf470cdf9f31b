#include "inference/engine/KeyValueCache.h"

#include <algorithm>

namespace pellora {

KeyValueCache::KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim)
    : kvHeads_(kvHeads), headDim_(headDim), keys_(layers), values_(layers)
{}

void KeyValueCache::reserve(std::size_t count)
{
    if (length_ + count <= capacity_)
        return;
    const std::size_t capacity = std::max<std::size_t>({256, capacity_ * 2, length_ + count});
    auto grow = [&](MemoryBuffer<float>& buffer) {
        MemoryBuffer<float> larger(capacity * kvHeads_ * headDim_);
        for (std::size_t head = 0; head < kvHeads_ && length_ > 0; ++head) {
            const float* from = buffer.data() + head * capacity_ * headDim_;
            std::copy(from, from + length_ * headDim_, larger.data() + head * capacity * headDim_);
        }
        buffer = std::move(larger);
    };
    for (auto& buffer : keys_)
        grow(buffer);
    for (auto& buffer : values_)
        grow(buffer);
    capacity_ = capacity;
}

}  // namespace pellora
