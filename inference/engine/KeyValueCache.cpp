#include "inference/engine/KeyValueCache.h"

#include <algorithm>

namespace pellora {

KeyValueCache::KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim)
    : rowSize_(kvHeads * headDim), keys_(layers), values_(layers)
{
}

void KeyValueCache::reserve(std::size_t count)
{
    if (length_ + count <= capacity_)
        return;
    const std::size_t capacity = std::max<std::size_t>({256, capacity_ * 2, length_ + count});
    auto grow = [&](MemoryBuffer<float>& buffer) {
        MemoryBuffer<float> larger(capacity * rowSize_);
        if (length_ > 0)
            std::copy(buffer.data(), buffer.data() + length_ * rowSize_, larger.data());
        buffer = std::move(larger);
    };
    for (auto& buffer : keys_)
        grow(buffer);
    for (auto& buffer : values_)
        grow(buffer);
    capacity_ = capacity;
}

}  // namespace pellora
