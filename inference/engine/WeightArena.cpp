#include "inference/engine/WeightArena.h"

#include "inference/engine/MemoryAccountant.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace pellora {

namespace {

constexpr std::size_t hugePage = std::size_t(2) << 20;
// Several layers' weights each, so that little of a slab is left over.
constexpr std::size_t slabBytes = std::size_t(32) << 20;
constexpr std::size_t alignment = 64;

std::size_t roundedUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

}  // namespace

WeightArena::~WeightArena()
{
    free();
}

WeightArena::WeightArena(WeightArena&& other) noexcept
    : slabs_(std::exchange(other.slabs_, {})), handedOut_(std::exchange(other.handedOut_, 0))
{}

WeightArena& WeightArena::operator=(WeightArena&& other) noexcept
{
    if (this != &other) {
        free();
        slabs_ = std::exchange(other.slabs_, {});
        handedOut_ = std::exchange(other.handedOut_, 0);
    }
    return *this;
}

void* WeightArena::allocate(std::size_t bytes)
{
    bytes = roundedUp(std::max<std::size_t>(bytes, 1), alignment);
    if (slabs_.empty() || slabs_.back().size - slabs_.back().used < bytes) {
        const std::size_t size = roundedUp(std::max(bytes, slabBytes), hugePage);
        // One huge page more than needed, to start the slab on a huge-page boundary.
        void* mapped = mmap(nullptr, size + hugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t base = roundedUp(start, hugePage);
        if (base > start)
            munmap(mapped, base - start);
        if (const std::size_t tail = start + size + hugePage - (base + size))
            munmap(reinterpret_cast<void*>(base + size), tail);
        // Before the first touch, so that the pages are huge from the start. Where the system
        // offers none, the slab simply has small pages.
        madvise(reinterpret_cast<void*>(base), size, MADV_HUGEPAGE);
        slabs_.push_back({reinterpret_cast<void*>(base), size, 0});
    }
    Slab& slab = slabs_.back();
    void* pointer = static_cast<std::byte*>(slab.base) + slab.used;
    slab.used += bytes;
    handedOut_ += bytes;
    MemoryAccountant::shared().noteExternal(bytes);
    return pointer;
}

void WeightArena::trim()
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (Slab& slab : slabs_) {
        const std::size_t kept = roundedUp(slab.used, page);
        if (kept < slab.size && munmap(static_cast<std::byte*>(slab.base) + kept, slab.size - kept) == 0)
            slab.size = kept;
    }
}

void WeightArena::free()
{
    for (const Slab& slab : slabs_)
        munmap(slab.base, slab.size);
    slabs_.clear();
    MemoryAccountant::shared().forgetExternal(handedOut_);
    handedOut_ = 0;
}

}  // namespace pellora
