#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace pellora {

// Our own account of the runtime's memory: weights (mapped or converted), KV caches and scratch
// buffers. Freed buffers go to a pool for reuse while the pool stays within the cache limit.
class MemoryAccountant {
public:
    static constexpr std::size_t defaultCacheLimit = 268435456;

    static MemoryAccountant& shared();

    // Aligned (64 bytes) storage of at least `bytes`; reuses a pooled buffer of the same size class.
    void* allocate(std::size_t bytes);
    void release(void* pointer, std::size_t bytes);
    // Like release, but straight back to the system: for a buffer whose size nothing will ask
    // for again, which the pool would only keep resident.
    void discard(void* pointer, std::size_t bytes);
    // Memory the runtime uses without allocating it here (memory-mapped weight files).
    void noteExternal(std::size_t bytes);
    void forgetExternal(std::size_t bytes);

    void setCacheLimit(std::size_t bytes);  // trims the pool at once when it is above the limit
    std::size_t cacheLimit() const;
    void resetPeak();  // the peak becomes the memory in use now
    std::size_t peakBytes() const;
    std::size_t activeBytes() const;
    std::size_t cachedBytes() const;
    void clearCache();

    static std::size_t sizeClass(std::size_t bytes);

private:
    MemoryAccountant() = default;
    ~MemoryAccountant();  // gives the pooled buffers back
    void trimLocked(std::size_t limit);

    mutable std::mutex mutex_;
    std::size_t limit_ = defaultCacheLimit;
    std::size_t active_ = 0;
    std::size_t peak_ = 0;
    std::size_t cached_ = 0;
    std::multimap<std::size_t, void*> pool_;
};

// A move-only accounted buffer of `count` elements of T (uninitialised unless zeroed).
template <typename T>
class MemoryBuffer {
public:
    MemoryBuffer() = default;
    explicit MemoryBuffer(std::size_t count, bool zeroed = false) : count_(count)
    {
        if (count_ == 0)
            return;
        data_ = static_cast<T*>(MemoryAccountant::shared().allocate(count_ * sizeof(T)));
        if (zeroed)
            for (std::size_t i = 0; i < count_; ++i)
                data_[i] = T{};
    }
    ~MemoryBuffer() { reset(); }
    MemoryBuffer(const MemoryBuffer&) = delete;
    MemoryBuffer& operator=(const MemoryBuffer&) = delete;
    MemoryBuffer(MemoryBuffer&& other) noexcept : data_(other.data_), count_(other.count_)
    {
        other.data_ = nullptr;
        other.count_ = 0;
    }
    MemoryBuffer& operator=(MemoryBuffer&& other) noexcept
    {
        if (this != &other) {
            reset();
            data_ = other.data_;
            count_ = other.count_;
            other.data_ = nullptr;
            other.count_ = 0;
        }
        return *this;
    }
    // At least `count` elements, the content lost when it grows. For a thread's own scratch,
    // which grows to the largest request of the products it serves: what it outgrows goes back
    // to the system, as every thread outgrows the same sizes and the pool would keep one
    // buffer of each per thread.
    void reserveScratch(std::size_t count)
    {
        if (count_ >= count)
            return;
        if (data_)
            MemoryAccountant::shared().discard(data_, count_ * sizeof(T));
        data_ = nullptr;
        count_ = 0;
        *this = MemoryBuffer(count);
    }
    void reset()
    {
        if (data_)
            MemoryAccountant::shared().release(data_, count_ * sizeof(T));
        data_ = nullptr;
        count_ = 0;
    }
    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return count_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace pellora
