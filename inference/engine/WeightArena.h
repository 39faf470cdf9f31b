#pragma once

#include <cstddef>
#include <vector>

namespace pellora {

// Storage for the weights a model keeps in memory of its own (tiles, 16-bit scales): large
// slabs that ask the system for huge pages, handed out in the order the model is built. A
// decode step streams every weight once; on 4 KiB pages that costs a page walk every 4 KiB and
// stops the hardware prefetchers at every page edge. The bytes handed out are counted by the
// memory accountant; the slabs are freed with the arena.
class WeightArena {
public:
    WeightArena() = default;
    ~WeightArena();
    WeightArena(const WeightArena&) = delete;
    WeightArena& operator=(const WeightArena&) = delete;
    WeightArena(WeightArena&& other) noexcept;
    WeightArena& operator=(WeightArena&& other) noexcept;

    // `bytes` of 64-byte aligned, uninitialised storage that lives as long as the arena.
    // std::bad_alloc when the system has none.
    void* allocate(std::size_t bytes);
    template <typename T>
    T* allocate(std::size_t count)
    {
        return static_cast<T*>(allocate(count * sizeof(T)));
    }
    // Bytes handed out so far.
    std::size_t bytes() const { return handedOut_; }
    // Gives the unused ends of the slabs back, once nothing more will be allocated: the huge
    // page an end starts in would otherwise be resident whole.
    void trim();

private:
    struct Slab {
        void* base;
        std::size_t size;
        std::size_t used;
    };
    void free();

    std::vector<Slab> slabs_;
    std::size_t handedOut_ = 0;
};

}  // namespace pellora
