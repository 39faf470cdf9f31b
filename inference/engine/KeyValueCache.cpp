/*
 * Backs all layers' key and value streams with one anonymous mapping, made by the first `reserve`
 * and replaced only when a stream outgrows it. `reserve` must come before positions are written,
 * as it may move the streams and so invalidate pointers taken earlier. The mapping's whole size is
 * kept for unmapping, while the accountant hears only of the pages that the counted positions
 * cover.
 */
#include "inference/engine/KeyValueCache.h"

#include "inference/engine/MemoryAccountant.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace pellora {

namespace {

std::size_t pageBytes()
{
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t roundedUp(std::size_t value, std::size_t step)
{
    // A value already on a step stays: with 4096-byte steps, 25600 becomes 28672 and 28672 stays
    // 28672.
    return (value + step - 1) / step * step;
}

}  // namespace

KeyValueCache::KeyValueCache(std::size_t layers, std::size_t kvHeads, std::size_t headDim,
                             std::size_t reservedPositions)
    : layers_(layers), kvHeads_(kvHeads), headDim_(headDim), reserved_(std::max<std::size_t>(reservedPositions, 1))
{}

KeyValueCache::~KeyValueCache()
{
    release();
}

// The source keeps its dimensions but no mapping or accounted bytes, so its destructor has nothing
// to undo and a later `reserve` starts afresh.
KeyValueCache::KeyValueCache(KeyValueCache&& other) noexcept
    : layers_(other.layers_), kvHeads_(other.kvHeads_), headDim_(other.headDim_),
      length_(std::exchange(other.length_, 0)), capacity_(std::exchange(other.capacity_, 0)),
      reserved_(other.reserved_), streamFloats_(std::exchange(other.streamFloats_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)), accounted_(std::exchange(other.accounted_, 0)),
      base_(std::exchange(other.base_, nullptr))
{}

KeyValueCache& KeyValueCache::operator=(KeyValueCache&& other) noexcept
{
    if (this != &other) {
        // Must precede the assignments below, which overwrite the only record of the old mapping
        // and its accounted bytes.
        release();
        layers_ = other.layers_;
        kvHeads_ = other.kvHeads_;
        headDim_ = other.headDim_;
        reserved_ = other.reserved_;
        length_ = std::exchange(other.length_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        streamFloats_ = std::exchange(other.streamFloats_, 0);
        mappedBytes_ = std::exchange(other.mappedBytes_, 0);
        accounted_ = std::exchange(other.accounted_, 0);
        base_ = std::exchange(other.base_, nullptr);
    }
    return *this;
}

// Leaves `length_`, `capacity_` and `streamFloats_` stale, so the caller must overwrite them or be
// destroying the object.
void KeyValueCache::release()
{
    if (base_)
        munmap(base_, mappedBytes_);
    MemoryAccountant::shared().forgetExternal(accounted_);
    base_ = nullptr;
    mappedBytes_ = 0;
    accounted_ = 0;
}

std::size_t KeyValueCache::committedBytes(std::size_t positions) const
{
    return roundedUp(positions * headDim_ * sizeof(float), pageBytes());
}

float* KeyValueCache::map(std::size_t bytes)
{
    // Address space only: pages get memory when first written. Small pages, so that a stream
    // holds no more than its positions round up to.
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    madvise(mapped, bytes, MADV_NOHUGEPAGE);
    return static_cast<float*>(mapped);
}

void KeyValueCache::reserve(std::size_t count)
{
    const std::size_t needed = length_ + count;
    if (needed <= capacity_)
        return;
    // mmap refuses a length of zero, so a cache without streams only tracks its count.
    if (streams() == 0) {
        capacity_ = needed;
        return;
    }
    if (!base_ || needed > reserved_) {
        // The first reservation, or a larger one for the whole cache: the positions so far are
        // copied over. Where the system will not reserve that much, less, down to what is needed.
        std::size_t positions = base_ ? std::max(2 * reserved_, needed) : std::max(reserved_, needed);
        float* mapped = nullptr;
        std::size_t floats = 0;
        for (;;) {
            floats = committedBytes(positions) / sizeof(float);
            mapped = map(streams() * floats * sizeof(float));
            if (mapped || positions == needed)
                break;
            // With 32768 wanted and 100 needed, the tries halve down to 128, then end at exactly
            // 100.
            positions = std::max(needed, positions / 2);
        }
        // No member has changed yet, so a failed growth leaves the cache and its contents usable.
        if (!mapped)
            throw std::bad_alloc();
        if (base_) {
            // Copied stream by stream, because the distance between streams grows with the
            // reservation.
            for (std::size_t s = 0; s < streams(); ++s)
                std::memcpy(mapped + s * floats, base_ + s * streamFloats_, length_ * headDim_ * sizeof(float));
            munmap(base_, mappedBytes_);
        }
        base_ = mapped;
        reserved_ = positions;
        streamFloats_ = floats;
        mappedBytes_ = streams() * floats * sizeof(float);
    }
    const std::size_t accounted = streams() * committedBytes(needed);
    // Only the increase is reported. It can't be negative, since `needed` exceeds `capacity_`
    // here; `clear` keeps both marks, so refilling counts nothing twice.
    MemoryAccountant::shared().noteExternal(accounted - accounted_);
    accounted_ = accounted;
    capacity_ = needed;
}

}  // namespace pellora
