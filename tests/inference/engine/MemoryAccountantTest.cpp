#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/KeyValueCache.h"
#include "inference/engine/Model.h"
#include "inference/engine/SafetensorsFile.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include "ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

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
    }
    EXPECT_EQ(memory.activeBytes(), base);
}

}  // namespace
}  // namespace pellora
