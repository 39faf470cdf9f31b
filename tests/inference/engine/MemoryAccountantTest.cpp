#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/KeyValueCache.h"
#include "inference/engine/Model.h"
#include "inference/engine/SafetensorsFile.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace pellora {
namespace {

class MemoryAccountantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory.setCacheLimit(MemoryAccountant::defaultCacheLimit);
        memory.clearCache();
        memory.resetPeak();
    }
    void TearDown() override { SetUp(); }
    MemoryAccountant& memory = MemoryAccountant::shared();
};

std::size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(MemoryAccountantTest, FreedBuffersArePooledAndReused)
{
    const auto active = memory.activeBytes();
    const float* first = nullptr;
    {
        MemoryBuffer<float> buffer(100000);
        first = buffer.data();
        EXPECT_EQ(memory.activeBytes(), active + MemoryAccountant::sizeClass(400000));
    }
    EXPECT_EQ(memory.activeBytes(), active);
    EXPECT_EQ(memory.cachedBytes(), MemoryAccountant::sizeClass(400000));
    MemoryBuffer<float> again(100000);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(memory.cachedBytes(), 0u);
}

// A thread's scratch keeps what is large enough and gives what it outgrows back to the system:
// every thread outgrows the same sizes, and the pool would keep one of each per thread.
TEST_F(MemoryAccountantTest, ScratchGivesWhatItOutgrowsBackToTheSystem)
{
    const auto active = memory.activeBytes();
    {
        MemoryBuffer<float> scratch;
        scratch.reserveScratch(1000);
        const float* first = scratch.data();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(memory.activeBytes(), active + MemoryAccountant::sizeClass(4000));
        scratch.reserveScratch(500);
        EXPECT_EQ(scratch.data(), first);
        EXPECT_EQ(scratch.size(), 1000u);
        scratch.reserveScratch(100000);
        EXPECT_EQ(scratch.size(), 100000u);
        EXPECT_EQ(memory.activeBytes(), active + MemoryAccountant::sizeClass(400000));
        EXPECT_EQ(memory.cachedBytes(), 0u);
    }
    // Released at the end as any buffer is: pooled for reuse.
    EXPECT_EQ(memory.activeBytes(), active);
    EXPECT_EQ(memory.cachedBytes(), MemoryAccountant::sizeClass(400000));
}

// Prompt scratch comes and goes in sizes of megabytes on every pool thread. What is given back
// must leave the process, even after a larger block was given back and with small allocations
// made after it: a heap would keep the freed block's pages resident below them.
TEST_F(MemoryAccountantTest, LargeBuffersGivenBackLeaveResidentMemory)
{
    memory.setCacheLimit(0);
    constexpr std::size_t large = std::size_t(4) << 20;
    {
        MemoryBuffer<char> larger(2 * large);
        std::memset(larger.data(), 1, 2 * large);
    }
    const std::size_t before = residentBytes();
    std::vector<std::unique_ptr<char[]>> after;
    {
        MemoryBuffer<char> buffer(large);
        std::memset(buffer.data(), 1, large);
        EXPECT_GE(residentBytes(), before + large / 2);
        for (int i = 0; i < 64; ++i)
            after.push_back(std::make_unique<char[]>(64));
    }
    {
        MemoryBuffer<char> scratch;
        scratch.reserveScratch(large / 4);
        std::memset(scratch.data(), 1, large / 4);
        scratch.reserveScratch(large);  // the outgrown quarter goes back
        scratch.reset();
    }
    EXPECT_LT(residentBytes(), before + large / 8);
}

TEST_F(MemoryAccountantTest, ThePoolStaysWithinTheCacheLimit)
{
    memory.setCacheLimit(1 << 20);
    {
        MemoryBuffer<char> large(2 << 20);
    }
    EXPECT_EQ(memory.cachedBytes(), 0u);  // larger than the limit: returned at once
    {
        MemoryBuffer<char> a(600 << 10);
        MemoryBuffer<char> b(600 << 10);
    }
    EXPECT_LE(memory.cachedBytes(), std::size_t{1} << 20);
    EXPECT_GT(memory.cachedBytes(), 0u);
    memory.setCacheLimit(0);  // lowering the limit trims at once
    EXPECT_EQ(memory.cachedBytes(), 0u);
    EXPECT_EQ(memory.cacheLimit(), 0u);
}

TEST_F(MemoryAccountantTest, PeakIsReadAndResetAndTheCacheCleared)
{
    const auto base = memory.activeBytes();
    {
        MemoryBuffer<char> big(8 << 20);
    }
    EXPECT_GE(memory.peakBytes(), base + (8 << 20));
    memory.resetPeak();
    EXPECT_EQ(memory.peakBytes(), base);
    EXPECT_GT(memory.cachedBytes(), 0u);
    memory.clearCache();
    EXPECT_EQ(memory.cachedBytes(), 0u);
}

TEST_F(MemoryAccountantTest, TheKeyValueCacheGrowsWithoutLimitAndKeepsItsContent)
{
    const auto base = memory.activeBytes();
    KeyValueCache cache(2, 2, 8);
    cache.reserve(1);
    cache.keys(1, 0)[0] = 42.f;
    cache.advance(1);
    cache.reserve(5000);
    EXPECT_EQ(cache.keys(1, 0)[0], 42.f);
    EXPECT_GE(memory.activeBytes(), base + 2 * 2 * 5001 * 16 * sizeof(float));
}

// The cache holds what its positions take, page by page per head, whether its positions fit the
// address space reserved at first or it has moved to a larger reservation; moving the cache
// moves its memory along with it.
TEST_F(MemoryAccountantTest, TheKeyValueCacheCountsThePagesItsPositionsTake)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto pages = [page](std::size_t bytes) { return (bytes + page - 1) / page * page; };
    struct Case {
        std::size_t layers, kvHeads, headDim, reserved;
        std::vector<std::size_t> steps;  // positions added, one reserve and advance each
    };
    const Case cases[] = {
        {2, 2, 64, 4096, {1, 511, 1}},  // within the first reservation
        {1, 3, 128, 16, {5, 12, 300}},  // past it twice, the second time beyond twice its size
        {3, 1, 8, 1, {1, 1, 1, 1}},     // positions smaller than a page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("heads " + std::to_string(c.kvHeads) + ", dim " + std::to_string(c.headDim) + ", reserved "
                     + std::to_string(c.reserved));
        const auto base = memory.activeBytes();
        {
            KeyValueCache cache(c.layers, c.kvHeads, c.headDim, c.reserved);
            std::size_t length = 0;
            for (const std::size_t step : c.steps) {
                cache.reserve(step);
                for (std::size_t l = 0; l < c.layers; ++l)
                    for (std::size_t h = 0; h < c.kvHeads; ++h)
                        for (std::size_t p = length; p < length + step; ++p) {
                            cache.keys(l, h)[p * c.headDim] = static_cast<float>(p + 1000 * (l * c.kvHeads + h));
                            cache.values(l, h)[(p + 1) * c.headDim - 1] = -static_cast<float>(p);
                        }
                cache.advance(step);
                length += step;
                const std::size_t expected = 2 * c.layers * c.kvHeads * pages(length * c.headDim * sizeof(float));
                EXPECT_EQ(cache.bytes(), expected);
                EXPECT_EQ(memory.activeBytes(), base + expected);
            }
            KeyValueCache moved = std::move(cache);
            EXPECT_EQ(moved.length(), length);
            EXPECT_EQ(memory.activeBytes(), base + moved.bytes());
            for (std::size_t l = 0; l < c.layers; ++l)
                for (std::size_t h = 0; h < c.kvHeads; ++h)
                    for (std::size_t p = 0; p < length; ++p) {
                        ASSERT_EQ(moved.keys(l, h)[p * c.headDim], static_cast<float>(p + 1000 * (l * c.kvHeads + h)));
                        ASSERT_EQ(moved.values(l, h)[(p + 1) * c.headDim - 1], -static_cast<float>(p));
                    }
            // Cleared, it reuses what it holds.
            moved.clear();
            moved.reserve(1);
            EXPECT_EQ(memory.activeBytes(), base + moved.bytes());
        }
        EXPECT_EQ(memory.activeBytes(), base);
    }
}

TEST_F(MemoryAccountantTest, ALoadedModelCountsEachWeightOnceAndNothingOnceReleased)
{
    // 4-bit weights are copied into tiles of four rows at load; the mapped pages they came from
    // are given back, so the model is not counted (nor resident) twice.
    test::ScratchDirectory scratch;
    const auto folder = test::toPath(scratch.path()) / "model";
    fixtures::ModelFixtureOptions options;
    options.modelType = "qwen2";
    options.dtype = "BF16";
    options.bits = 4;
    options.hiddenSize = 512;
    options.intermediateSize = 1024;
    options.headCount = 8;
    options.vocabSize = 2048;
    options.tieWordEmbeddings = true;
    fixtures::writeModelFixture(folder, options);
    const auto fileBytes = std::filesystem::file_size(folder / "model.safetensors");
    const auto base = memory.activeBytes();
    {
        auto model = Model::load(folder);
        const auto loaded = memory.activeBytes() - base;
        EXPECT_GE(loaded, fileBytes * 9 / 10);
        // The tiles, the float scales and biases and what is left mapped: well under two copies.
        EXPECT_LE(loaded, fileBytes * 3 / 2);
        // Nothing of the file is left mapped but what the model reads in place (the float norms).
        EXPECT_LE(loaded, model->weightBytesPerToken() + fileBytes / 20);
    }
    EXPECT_EQ(memory.activeBytes(), base);

    // Giving a tensor's pages back twice counts them once.
    {
        auto file = SafetensorsFile::open((folder / "model.safetensors").string());
        const TensorView* tensor = file->find("model.layers.0.mlp.down_proj.weight");
        ASSERT_NE(tensor, nullptr);
        const auto mapped = memory.activeBytes();
        file->release(*tensor);
        const auto released = mapped - memory.activeBytes();
        EXPECT_GT(released, 0u);
        file->release(*tensor);
        EXPECT_EQ(memory.activeBytes(), mapped - released);

        // All but one tensor: what stays counted is the pages that tensor lies on.
        const TensorView* kept = file->find("model.layers.0.self_attn.q_proj.weight");
        ASSERT_NE(kept, nullptr);
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        file->releaseAllBut({kept});
        const auto left = memory.activeBytes() - base;
        EXPECT_GE(left, kept->byteSize / page * page);
        EXPECT_LE(left, kept->byteSize + 2 * page);
        file->releaseAllBut({kept});
        EXPECT_EQ(memory.activeBytes(), base + left);
        file->release(*kept);
        EXPECT_LE(memory.activeBytes(), base + 2 * page);
    }
    EXPECT_EQ(memory.activeBytes(), base);
}

}  // namespace
}  // namespace pellora
