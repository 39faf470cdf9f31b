#include "inference/engine/MemoryAccountant.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace pellora {

namespace {

// Buffers of this size and more get their own mapping, so that freeing one gives its pages back
// at once. The C allocator would map them too, but it raises its mapping threshold to the size
// of every mapped block freed and serves later blocks up to that size from its heaps, which keep
// freed pages resident: one such heap per thread that ever held prompt scratch.
constexpr std::size_t ownMappingBytes = 128 * 1024;

// `size` is a size class: a multiple of the page from ownMappingBytes on.
void* obtain(std::size_t size)
{
    if (size < ownMappingBytes)
        return std::aligned_alloc(64, size);
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

void giveBack(void* pointer, std::size_t size)
{
    if (size < ownMappingBytes)
        std::free(pointer);
    else
        munmap(pointer, size);
}

}  // namespace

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
    void* pointer = obtain(size);
    if (!pointer) {
        // The pool may hold what the allocator needs.
        clearCache();
        pointer = obtain(size);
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
        giveBack(pointer, size);
    }
}

void MemoryAccountant::discard(void* pointer, std::size_t bytes)
{
    if (!pointer)
        return;
    const std::size_t size = sizeClass(bytes);
    {
        std::lock_guard lock(mutex_);
        active_ -= size;
    }
    giveBack(pointer, size);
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
        giveBack(last->second, last->first);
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
