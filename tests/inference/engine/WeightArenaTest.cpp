#include "inference/engine/WeightArena.h"
#include "inference/engine/MemoryAccountant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace pellora {
namespace {

// Pieces of every size class a model asks for: small ones that share a slab, one larger than a
// slab, odd sizes that must not leave a later piece misaligned. Each is filled with its own
// byte; a piece that overlapped another would show the other's byte afterwards.
TEST(WeightArenaTest, PiecesAreAlignedSeparateAndCountedUntilTheArenaGoes)
{
    const std::size_t before = MemoryAccountant::shared().activeBytes();
    const std::vector<std::size_t> sizes = {1, 63, 64, 100'000, std::size_t(40) << 20, 3, std::size_t(20) << 20, 7};
    {
        WeightArena arena;
        std::vector<std::pair<std::byte*, std::size_t>> pieces;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            auto* piece = static_cast<std::byte*>(arena.allocate(sizes[i]));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(piece) % 64, 0u) << "piece " << i;
            std::memset(piece, static_cast<int>(i + 1), sizes[i]);
            pieces.emplace_back(piece, sizes[i]);
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const auto [piece, size] = pieces[i];
            EXPECT_TRUE(std::all_of(piece, piece + size, [&](std::byte b) { return b == std::byte(i + 1); }))
                << "piece " << i;
        }
        EXPECT_GE(arena.bytes(), std::size_t(60) << 20);
        EXPECT_EQ(MemoryAccountant::shared().activeBytes(), before + arena.bytes());

        // A moved arena keeps the pieces and the count; the emptied one frees nothing twice.
        WeightArena moved = std::move(arena);
        EXPECT_EQ(arena.bytes(), 0u);
        EXPECT_EQ(pieces.front().first[0], std::byte(1));
        EXPECT_EQ(MemoryAccountant::shared().activeBytes(), before + moved.bytes());
    }
    EXPECT_EQ(MemoryAccountant::shared().activeBytes(), before);
}

// Trimmed, the arena keeps every piece and its count, and a later piece still gets room of its own.
TEST(WeightArenaTest, TrimmingKeepsThePiecesAndLaterOnesStillFit)
{
    const std::size_t before = MemoryAccountant::shared().activeBytes();
    {
        WeightArena arena;
        auto* first = static_cast<std::byte*>(arena.allocate(5000));
        std::memset(first, 1, 5000);
        auto* large = static_cast<std::byte*>(arena.allocate(std::size_t(33) << 20));
        std::memset(large, 2, std::size_t(33) << 20);
        arena.trim();
        auto* later = static_cast<std::byte*>(arena.allocate(100'000));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(later) % 64, 0u);
        std::memset(later, 3, 100'000);
        arena.trim();
        EXPECT_TRUE(std::all_of(first, first + 5000, [](std::byte b) { return b == std::byte(1); }));
        EXPECT_TRUE(std::all_of(large, large + (std::size_t(33) << 20), [](std::byte b) { return b == std::byte(2); }));
        EXPECT_TRUE(std::all_of(later, later + 100'000, [](std::byte b) { return b == std::byte(3); }));
        EXPECT_EQ(MemoryAccountant::shared().activeBytes(), before + arena.bytes());
    }
    EXPECT_EQ(MemoryAccountant::shared().activeBytes(), before);
}

}  // namespace
}  // namespace pellora
