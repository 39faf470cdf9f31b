#include "inference/engine/PromptInput.h"
#include "inference/engine/Kernels.h"
#include "inference/engine/ThreadPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace pellora {
namespace {

class PromptInputTest : public ::testing::Test {
protected:
    void TearDown() override { Kernels::forcePath(std::nullopt); }
};

// Inputs with blocks of every kind: ordinary, tiny, huge, all zero, one value, ties at half a code.
std::vector<float> awkwardInputs(std::size_t tokens, std::size_t cols)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> uniform(-1.f, 1.f);
    std::vector<float> x(tokens * cols);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t block = i / PromptInput::blockSize;
        switch (block % 6) {
        case 0: x[i] = uniform(random); break;
        case 1: x[i] = uniform(random) * 1e-30f; break;
        case 2: x[i] = uniform(random) * 1e30f; break;
        case 3: x[i] = 0.f; break;
        case 4: x[i] = i % PromptInput::blockSize == 7 ? -3.f : 0.f; break;
        default: x[i] = static_cast<float>(i % PromptInput::blockSize) * 0.5f - 4.f; break;
        }
    }
    return x;
}

TEST_F(PromptInputTest, DigitsRecoverTheInputOnEveryPath)
{
    constexpr std::size_t tokens = 11;  // a whole token group and part of another
    constexpr std::size_t cols = 192;
    const auto x = awkwardInputs(tokens, cols);
    ThreadPool pool(2);
    // one token in the layout of a token group
    constexpr std::size_t blocks = cols / PromptInput::blockSize;
    std::vector<std::int8_t> reference(blocks * PromptInput::blockStride);
    std::vector<float> referenceScales(blocks * PromptInput::tokenGroup);
    std::vector<float> referenceSums(referenceScales.size());
    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        const std::string label(rawName(path));
        const PromptInput input(x.data(), tokens, cols);
        input.quantize(pool);
        for (std::size_t t = 0; t < tokens; ++t) {
            PromptInput::quantizeToken(x.data() + t * cols, cols, reference.data(), referenceScales.data(),
                                       referenceSums.data());
            for (std::size_t b = 0; b < blocks; ++b) {
                const float scale = input.scalesOf(t)[b * PromptInput::tokenGroup];
                ASSERT_EQ(scale, referenceScales[b * PromptInput::tokenGroup])
                    << label << " token " << t << " block " << b;
                const float* block = x.data() + t * cols + b * PromptInput::blockSize;
                const std::int8_t* digits = input.digitsOf(t) + b * PromptInput::blockStride;
                double sum = 0;
                double largest = 0;
                std::int64_t codes = 0;
                for (std::size_t i = 0; i < PromptInput::blockSize; ++i) {
                    sum += block[i];
                    largest = std::max(largest, static_cast<double>(std::abs(block[i])));
                }
                for (std::size_t i = 0; i < PromptInput::blockSize; ++i) {
                    // The vector paths round digit for digit like the reference; each digit fits the
                    // byte products (|digit| <= 64) and the code holds the input to half a code
                    // (plus the float rounding of the scaled input, an eighth of a code at most).
                    for (std::size_t d = 0; d < PromptInput::digitCount; ++d) {
                        const std::size_t at = d * PromptInput::digitStride + i / 4 * PromptInput::quadStride + i % 4;
                        ASSERT_EQ(digits[at], reference[b * PromptInput::blockStride + at])
                            << label << " digit " << d << " of " << b << ":" << i;
                        ASSERT_LE(std::abs(digits[at]), 64) << label;
                    }
                    const int code = PromptInput::codeOf(digits, i);
                    codes += code;
                    ASSERT_LE(std::abs(code), PromptInput::largestCode) << label << " code " << b << ":" << i;
                    ASSERT_NEAR(static_cast<double>(scale) * code, block[i], 0.625 * scale + 1e-38)
                        << label << " value " << b << ":" << i;
                }
                // The bias terms' sum is the rounded inputs' (so that it sees what the products
                // see), like the reference's to the bit, and near the exact sum.
                const float rounded = input.sumsOf(t)[b * PromptInput::tokenGroup];
                ASSERT_EQ(rounded, referenceSums[b * PromptInput::tokenGroup]) << label << " sum " << b;
                ASSERT_EQ(rounded, static_cast<float>(static_cast<double>(scale) * codes)) << label << " sum " << b;
                ASSERT_NEAR(rounded, sum, 1e-6 * largest * PromptInput::blockSize) << label << " sum " << b;
            }
        }
    }
}

// A token with a NaN or an infinity gives a non-finite result, and leaves the other tokens alone.
TEST_F(PromptInputTest, NonFiniteInputsSpoilOnlyTheirOwnToken)
{
    constexpr std::size_t rows = 16;
    constexpr std::size_t cols = 64;
    std::vector<std::uint32_t> words(rows * cols / 8, 0x76543210u);
    std::vector<float> scales(rows * 2, 0.1f);
    std::vector<float> biases(rows * 2, 0.5f);
    WeightMatrix w;
    w.rows = rows;
    w.cols = cols;
    w.bits = 4;
    w.groupSize = 32;
    w.packed = words.data();
    w.scales = scales.data();
    w.biases = biases.data();
    std::vector<float> x(3 * cols, 0.25f);
    x[cols + 5] = std::numeric_limits<float>::quiet_NaN();
    x[2 * cols + 40] = std::numeric_limits<float>::infinity();
    ThreadPool pool(2);
    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        std::vector<float> y(3 * rows);
        Kernels::matmul(w, x.data(), 3, y.data(), pool);
        for (std::size_t r = 0; r < rows; ++r) {
            // q runs 0..7 over each word: 0.1 * (sum of q * 0.25) + 0.5 * 0.25 per input
            EXPECT_NEAR(y[r], 0.1 * 0.25 * 28 * 8 + 0.5 * 0.25 * 64, 1e-4) << rawName(path);
            EXPECT_FALSE(std::isfinite(y[rows + r])) << rawName(path) << " NaN row " << r;
            EXPECT_FALSE(std::isfinite(y[2 * rows + r])) << rawName(path) << " infinite row " << r;
        }
    }
}

}  // namespace
}  // namespace pellora
