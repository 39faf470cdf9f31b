#include "inference/engine/MemoryAccountant.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace pellora {

MemoryAccountant& MemoryAccountant::shared()
{
    static MemoryAccountant accountant;
    return accountant;
}

MemoryAccountant::~MemoryAccountant()
{
    clearCache();
}

std::size_t MemoryAccountant::sizeClass(std::size_t bytes)
{
    // Page multiples for large buffers so that KV growth and per-step scratch reuse each other.
    const std::size_t unit = bytes >= 4096 ? 4096 : 64;
    return std::max<std::size_t>(unit, (bytes + unit - 1) / unit * unit);
}

void* MemoryAccountant::allocate(std::size_t bytes)
{
    const std::size_t size = sizeClass(bytes);
    {
        std::lock_guard lock(mutex_);
        auto found = pool_.find(size);
        if (found != pool_.end()) {
            void* pointer = found->second;
            pool_.erase(found);
            cached_ -= size;
            active_ += size;
            peak_ = std::max(peak_, active_);
            return pointer;
        }
    }
    void* pointer = std::aligned_alloc(64, size);
    if (!pointer) {
        // The pool may hold what the allocator needs.
        clearCache();
        pointer = std::aligned_alloc(64, size);
        if (!pointer)
            throw std::bad_alloc();
    }
    std::lock_guard lock(mutex_);
    active_ += size;
    peak_ = std::max(peak_, active_);
    return pointer;
}

void MemoryAccountant::release(void* pointer, std::size_t bytes)
{
    if (!pointer)
        return;
    const std::size_t size = sizeClass(bytes);
    std::lock_guard lock(mutex_);
    active_ -= size;
    if (size <= limit_) {
        pool_.emplace(size, pointer);
        cached_ += size;
        trimLocked(limit_);
    } else {
        std::free(pointer);
    }
}

void MemoryAccountant::discard(void* pointer, std::size_t bytes)
{
    if (!pointer)
        return;
    {
        std::lock_guard lock(mutex_);
        active_ -= sizeClass(bytes);
    }
    std::free(pointer);
}

void MemoryAccountant::noteExternal(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    active_ += bytes;
    peak_ = std::max(peak_, active_);
}

void MemoryAccountant::forgetExternal(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    active_ -= std::min(active_, bytes);
}

void MemoryAccountant::trimLocked(std::size_t limit)
{
    // Largest buffers go first: they free the most with the fewest calls.
    while (cached_ > limit && !pool_.empty()) {
        auto last = std::prev(pool_.end());
        cached_ -= last->first;
        std::free(last->second);
        pool_.erase(last);
    }
}

void MemoryAccountant::setCacheLimit(std::size_t bytes)
{
    std::lock_guard lock(mutex_);
    limit_ = bytes;
    trimLocked(limit_);
}

std::size_t MemoryAccountant::cacheLimit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

void MemoryAccountant::resetPeak()
{
    std::lock_guard lock(mutex_);
    peak_ = active_;
}

std::size_t MemoryAccountant::peakBytes() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

std::size_t MemoryAccountant::activeBytes() const
{
    std::lock_guard lock(mutex_);
    return active_;
}

std::size_t MemoryAccountant::cachedBytes() const
{
    std::lock_guard lock(mutex_);
    return cached_;
}

void MemoryAccountant::clearCache()
{
    std::lock_guard lock(mutex_);
    trimLocked(0);
}

}  // namespace pellora
