#include "inference/engine/Kernels.h"
#include "inference/engine/KernelsInternal.h"
#include "inference/engine/PromptInput.h"
#include "inference/engine/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pellora {
namespace {

using ScaleType = WeightMatrix::ScaleType;

// A float that is exactly a half (zero or a normal one) in its 16 bits.
std::uint16_t halfBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7FFFFFFFu) == 0)
        return static_cast<std::uint16_t>(bits >> 16);
    const std::uint32_t exponent = ((bits >> 23) & 0xFFu) - 127u + 15u;
    return static_cast<std::uint16_t>(((bits >> 16) & 0x8000u) | (exponent << 10) | ((bits >> 13) & 0x3FFu));
}

// A random weight with its own storage; `expected` is W in input order, computed here from the
// codes and the scales and biases as floats (values the stored 16-bit formats hold exactly).
struct RandomWeight {
    RandomWeight(std::size_t rows, std::size_t cols, int bits, int groupSize, unsigned seed,
                 ScaleType scaleType = ScaleType::f32)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> uniform(-1.f, 1.f);
        matrix.rows = rows;
        matrix.cols = cols;
        if (bits == 0) {
            dense.resize(rows * cols);
            for (auto& v : dense)
                v = uniform(random);
            matrix.dense = dense.data();
        } else {
            matrix.bits = bits;
            matrix.groupSize = groupSize;
            words.resize(rows * matrix.wordsPerRow());
            for (auto& w : words)
                w = static_cast<std::uint32_t>(random());
            scales.resize(rows * matrix.groupsPerRow());
            biases.resize(scales.size());
            for (std::size_t i = 0; i < scales.size(); ++i) {
                scales[i] = 0.05f * (1.5f + uniform(random));
                biases[i] = uniform(random);
                if (scaleType == ScaleType::bf16) {
                    scales[i] = truncatedToBfloat(scales[i]);
                    biases[i] = truncatedToBfloat(biases[i]);
                } else if (scaleType == ScaleType::f16) {
                    // 11 significant bits at most
                    scales[i] = std::round(scales[i] * 16384.f) / 16384.f;
                    biases[i] = std::round(biases[i] * 1024.f) / 1024.f;
                }
            }
            matrix.packed = words.data();
            matrix.scaleType = scaleType;
            if (scaleType == ScaleType::f32) {
                matrix.scales = scales.data();
                matrix.biases = biases.data();
            } else {
                for (std::size_t i = 0; i < scales.size(); ++i) {
                    halves.push_back(stored(scales[i], scaleType));
                    biasHalves.push_back(stored(biases[i], scaleType));
                }
                matrix.scales = halves.data();
                matrix.biases = biasHalves.data();
            }
        }
        const std::uint32_t mask = (1u << bits) - 1u;
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < cols; ++k) {
                if (bits == 0) {
                    expected.push_back(dense[r * cols + k]);
                    continue;
                }
                const std::size_t bit = k * static_cast<std::size_t>(bits);
                const std::uint32_t q = (words[r * matrix.wordsPerRow() + bit / 32] >> (bit % 32)) & mask;
                const std::size_t g = r * matrix.groupsPerRow() + k / static_cast<std::size_t>(groupSize);
                // in float, as a model's weights are
                expected.push_back(scales[g] * static_cast<float>(q) + biases[g]);
            }
    }
    static float truncatedToBfloat(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= 0xFFFF0000u;
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
    static std::uint16_t stored(float value, ScaleType type)
    {
        if (type == ScaleType::f16)
            return halfBits(value);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return static_cast<std::uint16_t>(bits >> 16);
    }
    // The same weights stored as tiles of four rows (when the shape allows).
    WeightMatrix tiledMatrix()
    {
        tiles.resize(words.size());
        WeightMatrix::tile(reinterpret_cast<const std::byte*>(words.data()), matrix.rows, matrix.cols, tiles.data());
        WeightMatrix copy = matrix;
        copy.packed = tiles.data();
        copy.tiled = true;
        return copy;
    }
    WeightMatrix matrix;
    std::vector<float> dense;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> tiles;
    std::vector<float> scales;
    std::vector<float> biases;
    std::vector<std::uint16_t> halves;
    std::vector<std::uint16_t> biasHalves;
    std::vector<double> expected;
};

struct KernelCase {
    std::size_t rows;
    std::size_t cols;
    int bits;
    int groupSize;
    ScaleType scaleType = ScaleType::f32;
};

const char* scaleName(ScaleType type)
{
    return type == ScaleType::f16 ? "f16" : type == ScaleType::bf16 ? "bf16" : "f32";
}

void PrintTo(const KernelCase& c, std::ostream* out)
{
    *out << c.rows << "x" << c.cols << " bits " << c.bits << " group " << c.groupSize << " scales "
         << scaleName(c.scaleType);
}

class KernelsTest : public ::testing::TestWithParam<KernelCase> {
protected:
    void TearDown() override { Kernels::forcePath(std::nullopt); }
};

TEST_P(KernelsTest, ProductsMatchADoubleReferenceOnEveryPath)
{
    const auto c = GetParam();
    RandomWeight weight(c.rows, c.cols, c.bits, c.groupSize, 7, c.scaleType);
    const std::size_t n = 5;  // not a multiple of the 3-input tile
    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(-1.f, 1.f);
    std::vector<float> x(n * c.cols);
    for (auto& v : x)
        v = uniform(random);
    std::vector<double> reference(n * c.rows);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t r = 0; r < c.rows; ++r) {
            double sum = 0;
            for (std::size_t k = 0; k < c.cols; ++k)
                sum += weight.expected[r * c.cols + k] * x[t * c.cols + k];
            reference[t * c.rows + r] = sum;
        }

    // A second weight of the same shape for the gated product.
    RandomWeight up(c.rows, c.cols, c.bits, c.groupSize, 11, c.scaleType);
    std::vector<double> gated(c.rows);
    for (std::size_t r = 0; r < c.rows; ++r) {
        double u = 0;
        for (std::size_t k = 0; k < c.cols; ++k)
            u += up.expected[r * c.cols + k] * x[k];
        const double g = reference[r];
        gated[r] = g / (1.0 + std::exp(-g)) * u;
    }

    std::vector<std::pair<WeightMatrix, WeightMatrix>> layouts = {{weight.matrix, up.matrix}};
    if (WeightMatrix::canTile(c.rows, c.cols, c.bits))
        layouts.emplace_back(weight.tiledMatrix(), up.tiledMatrix());
    ThreadPool pool(3);
    for (const auto& [matrix, upMatrix] : layouts) {
        for (auto path : Kernels::availablePaths()) {
            Kernels::forcePath(path);
            const std::string label = std::string(rawName(path)) + (matrix.tiled ? " tiled" : "");
            std::vector<float> row(c.cols);
            matrix.readRow(c.rows - 1, row.data());
            for (std::size_t k = 0; k < c.cols; ++k)
                ASSERT_FLOAT_EQ(row[k], static_cast<float>(weight.expected[(c.rows - 1) * c.cols + k]))
                    << label << " row";
            std::vector<float> y(c.rows);
            Kernels::matvec(matrix, x.data(), y.data(), pool);
            for (std::size_t r = 0; r < c.rows; ++r)
                ASSERT_NEAR(y[r], reference[r], 2e-4 * (1 + std::abs(reference[r]))) << label << " matvec row " << r;
            std::vector<float> all(n * c.rows);
            Kernels::matmul(matrix, x.data(), n, all.data(), pool);
            for (std::size_t i = 0; i < all.size(); ++i)
                ASSERT_NEAR(all[i], reference[i], 2e-4 * (1 + std::abs(reference[i]))) << label << " matmul " << i;
            // With a bias, and added onto what the output held (a residual update).
            std::vector<float> bias(c.rows);
            std::vector<float> residual(c.rows);
            for (std::size_t r = 0; r < c.rows; ++r) {
                bias[r] = 0.25f * static_cast<float>(r % 7) - 0.5f;
                residual[r] = static_cast<float>(r % 5) - 2.f;
            }
            std::vector<float> biased(c.rows);
            std::vector<float> updated = residual;
            Kernels::matvecs({{.weight = &matrix, .x = x.data(), .y = biased.data(), .bias = bias.data()},
                              {.weight = &matrix, .x = x.data(), .y = updated.data(), .accumulate = true}},
                             pool);
            for (std::size_t r = 0; r < c.rows; ++r) {
                ASSERT_NEAR(biased[r], reference[r] + bias[r], 2e-4 * (1 + std::abs(reference[r])))
                    << label << " bias " << r;
                ASSERT_NEAR(updated[r], reference[r] + residual[r], 2e-4 * (1 + std::abs(reference[r])))
                    << label << " accumulate " << r;
            }
            std::vector<float> out(c.rows);
            Kernels::gatedMatvec(matrix, upMatrix, x.data(), out.data(), pool);
            for (std::size_t r = 0; r < c.rows; ++r)
                ASSERT_NEAR(out[r], gated[r], 4e-4 * (1 + std::abs(gated[r]))) << label << " gated row " << r;
        }
    }
}

// Prompt steps: the integer products with every kernel width's remainder (8, 4, 2 and single
// tokens), token runs split between threads (few tiles, many tokens), blocks of very different
// magnitudes (each has its own scale), and one rounded input shared by two products.
TEST_P(KernelsTest, PromptProductsMatchADoubleReferenceOnEveryPath)
{
    const auto c = GetParam();
    RandomWeight weight(c.rows, c.cols, c.bits, c.groupSize, 5, c.scaleType);
    RandomWeight other(c.rows, c.cols, c.bits, c.groupSize, 6, c.scaleType);
    std::vector<WeightMatrix> layouts = {weight.matrix};
    if (WeightMatrix::canTile(c.rows, c.cols, c.bits))
        layouts.push_back(weight.tiledMatrix());
    ThreadPool pool(3);
    for (const std::size_t n : {2u, 3u, 13u, 37u, 53u, 133u}) {
        std::mt19937 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> uniform(-1.f, 1.f);
        std::vector<float> x(n * c.cols);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = uniform(random) * (i / 32 % 3 == 1 ? 1000.f : i / 32 % 3 == 2 ? 0.001f : 1.f);
        // The products and, for the tolerance, the sums of the terms' magnitudes: float rounding
        // is relative to those, and the large blocks dominate them.
        auto reference = [&](const RandomWeight& w, bool magnitudes) {
            std::vector<double> y(n * c.rows);
            for (std::size_t t = 0; t < n; ++t)
                for (std::size_t r = 0; r < c.rows; ++r) {
                    double sum = 0;
                    for (std::size_t k = 0; k < c.cols; ++k) {
                        const double term = w.expected[r * c.cols + k] * x[t * c.cols + k];
                        sum += magnitudes ? std::abs(term) : term;
                    }
                    y[t * c.rows + r] = sum;
                }
            return y;
        };
        const auto expected = reference(weight, false);
        const auto expectedOther = reference(other, false);
        const auto scale = reference(weight, true);
        const auto scaleOther = reference(other, true);
        for (const auto& matrix : layouts)
            for (auto path : Kernels::availablePaths()) {
                Kernels::forcePath(path);
                const std::string label
                    = std::string(rawName(path)) + (matrix.tiled ? " tiled" : "") + " n " + std::to_string(n);
                const PromptInput input(x.data(), n, c.cols);
                std::vector<float> y(n * c.rows);
                std::vector<float> z(n * c.rows);
                Kernels::matmul(matrix, input, y.data(), pool);
                Kernels::matmul(other.matrix, input, z.data(), pool);
                for (std::size_t i = 0; i < y.size(); ++i) {
                    ASSERT_NEAR(y[i], expected[i], 1e-5 * scale[i]) << label << " output " << i;
                    ASSERT_NEAR(z[i], expectedOther[i], 1e-5 * scaleOther[i]) << label << " shared input, output " << i;
                }
            }
    }
}

// The gated prompt product gives, value for value, what the two products and silu give apart:
// the MLP's results do not depend on whether it runs fused, on any path, layout or split.
TEST_P(KernelsTest, GatedPromptProductsAreTheProductsApartToTheBit)
{
    const auto c = GetParam();
    RandomWeight gate(c.rows, c.cols, c.bits, c.groupSize, 7, c.scaleType);
    RandomWeight up(c.rows, c.cols, c.bits, c.groupSize, 8, c.scaleType);
    std::vector<std::pair<WeightMatrix, WeightMatrix>> layouts = {{gate.matrix, up.matrix}};
    if (WeightMatrix::canTile(c.rows, c.cols, c.bits))
        layouts.emplace_back(gate.tiledMatrix(), up.tiledMatrix());
    for (const std::size_t threads : {1u, 3u}) {
        ThreadPool pool(threads);
        for (const std::size_t n : {1u, 2u, 13u, 133u}) {
            std::mt19937 random(static_cast<unsigned>(n));
            std::normal_distribution<float> normal(0.f, 2.f);
            std::vector<float> x(n * c.cols);
            for (auto& v : x)
                v = normal(random);
            for (const auto& [g, u] : layouts)
                for (auto path : Kernels::availablePaths()) {
                    Kernels::forcePath(path);
                    const PromptInput input(x.data(), n, c.cols);
                    std::vector<float> gated(n * c.rows);
                    std::vector<float> ups(n * c.rows);
                    std::vector<float> fused(n * c.rows);
                    Kernels::matmul(g, input, gated.data(), pool);
                    Kernels::matmul(u, input, ups.data(), pool);
                    Kernels::gatedMatmul(g, u, input, fused.data(), pool);
                    // A decode step's gated product, a job of its own, gives the same again.
                    std::vector<float> decoded(n == 1 ? c.rows : 0);
                    if (n == 1)
                        Kernels::gatedMatvec(g, u, x.data(), decoded.data(), pool);
                    for (const auto* results : {&fused, &decoded})
                        for (std::size_t i = 0; i < results->size(); ++i)
                            ASSERT_EQ((*results)[i], Kernels::silu(gated[i]) * ups[i])
                                << rawName(path) << (g.tiled ? " tiled" : "") << " n " << n << " threads " << threads
                                << (results == &decoded ? " decode" : "") << " output " << i;
                }
        }
    }
}

// A decode product reads tiles of four rows a tile at a time where it can: every row keeps the
// value the same row stored plainly gives, to the bit, on every path, whether its range starts at
// a tile, inside one, or ends short of a whole one.
TEST_P(KernelsTest, TiledDecodeRowsAreThePlainRowsToTheBit)
{
    const auto c = GetParam();
    if (!WeightMatrix::canTile(c.rows, c.cols, c.bits))
        GTEST_SKIP() << "not stored as tiles";
    RandomWeight weight(c.rows, c.cols, c.bits, c.groupSize, 5, c.scaleType);
    const WeightMatrix tiled = weight.tiledMatrix();
    std::mt19937 random(9);
    std::normal_distribution<float> normal(0.f, 2.f);
    std::vector<float> x(c.cols);
    for (auto& v : x)
        v = normal(random);
    ThreadPool pool(3);
    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        std::vector<float> plain(c.rows);
        std::vector<float> tiles(c.rows);
        Kernels::matvec(weight.matrix, x.data(), plain.data(), pool);
        Kernels::matvec(tiled, x.data(), tiles.data(), pool);
        for (std::size_t r = 0; r < c.rows; ++r)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(tiles[r]), std::bit_cast<std::uint32_t>(plain[r]))
                << rawName(path) << " row " << r;
    }
#if PELLORA_X86
    if (!Kernels::avx2Available() || c.groupSize < 64)
        return;
    // The AVX2 integer rows over ranges that do not start or end at a tile.
    std::vector<std::int8_t> storage(
        c.cols / Kernels::Internal::integerDecodeInputs * Kernels::Internal::integerDecodeBytes + 64);
    std::int8_t* bytes = storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64;
    const float inputScale = Kernels::Internal::quantizeDecodeInputAvx2(x.data(), c.cols, bytes);
    std::vector<float> groupSums(weight.matrix.groupsPerRow());
    for (std::size_t k = 0; k < c.cols; ++k)
        groupSums[k / static_cast<std::size_t>(c.groupSize)] += x[k];
    const std::pair<std::size_t, std::size_t> ranges[]
        = {{0, c.rows}, {1, c.rows - 2}, {2, 7}, {4, 8}, {c.rows - 5, c.rows}};
    for (const auto& [begin, end] : ranges) {
        std::vector<float> plain(end - begin);
        std::vector<float> tiles(end - begin);
        Kernels::Internal::integerRowsAvx2(weight.matrix, bytes, inputScale, groupSums.data(), plain.data(), begin,
                                           end);
        Kernels::Internal::integerRowsAvx2(tiled, bytes, inputScale, groupSums.data(), tiles.data(), begin, end);
        for (std::size_t i = 0; i < plain.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(tiles[i]), std::bit_cast<std::uint32_t>(plain[i]))
                << "rows " << begin << " to " << end << ", row " << begin + i;
    }
#endif
}

// Scales and biases in each stored format across the kernels' layouts: integer rows of whole
// 128-input blocks (groups of 64 and 128, tiled or not), of 64-input halves, narrow 4- and 8-bit
// rows.
INSTANTIATE_TEST_SUITE_P(Shapes, KernelsTest,
                         ::testing::Values(KernelCase{37, 45, 0, 0}, KernelCase{33, 128, 4, 32, ScaleType::f16},
                                           KernelCase{35, 256, 4, 64, ScaleType::bf16},
                                           KernelCase{17, 384, 4, 128, ScaleType::f16},
                                           KernelCase{31, 96, 8, 32, ScaleType::bf16}, KernelCase{19, 128, 8, 64},
                                           KernelCase{21, 256, 8, 128, ScaleType::f16},
                                           // long enough to be split across threads, odd tail
                                           KernelCase{301, 1024, 4, 64, ScaleType::bf16}, KernelCase{97, 640, 4, 128},
                                           // 4-bit rows that aren't a whole number of 128 inputs
                                           KernelCase{23, 192, 4, 64}, KernelCase{23, 192, 4, 64, ScaleType::f16},
                                           KernelCase{25, 320, 4, 64, ScaleType::bf16},
                                           // float rows of whole vectors, and many of them
                                           KernelCase{19, 64, 0, 0}, KernelCase{150, 160, 0, 0},
                                           // shapes that are also stored as tiles of four rows
                                           KernelCase{36, 256, 4, 64, ScaleType::f16}, KernelCase{296, 384, 4, 128},
                                           KernelCase{40, 384, 4, 128, ScaleType::bf16},
                                           KernelCase{8, 128, 4, 32, ScaleType::bf16},
                                           KernelCase{44, 512, 4, 64, ScaleType::bf16}),
                         [](const auto& info) {
                             const auto& c = info.param;
                             return std::to_string(c.rows) + "x" + std::to_string(c.cols) + "_q"
                                 + std::to_string(c.bits) + "_g" + std::to_string(c.groupSize) + "_"
                                 + scaleName(c.scaleType);
                         });

// Random attention inputs: queries large enough that the softmax is sharp (and a running
// maximum moves between blocks of positions), keys and values in cache rows `stride` apart.
struct AttentionInputs {
    AttentionInputs(std::size_t queryCount, std::size_t positions, std::size_t stride, std::size_t dim, unsigned seed)
        : queries(queryCount), keys(positions * stride), values(positions * stride),
          scale(1.0f / std::sqrt(static_cast<float>(dim)))
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> uniform(-1.f, 1.f);
        for (auto& v : queries)
            v = 4.f * uniform(random);
        for (auto& v : keys)
            v = uniform(random);
        for (auto& v : values)
            v = uniform(random);
    }
    std::vector<float> queries;
    std::vector<float> keys;
    std::vector<float> values;
    float scale;
};

// Tiled prompt attention against a double softmax on every path: prompt blocks that start at,
// before and after the edges of the blocks of positions, query rows that fill the vector lanes
// or leave them ragged, head sizes the vector kernels take and one they leave to portable code.
// The queries and outputs sit inside wider rows (all heads of a token): the gaps must stay as
// they were.
TEST(KernelsAttentionTest, PromptBlocksMatchADoubleSoftmaxOnEveryPath)
{
    struct Case {
        std::size_t tokens;
        std::size_t group;
        std::size_t visible;  // positions the first token sees
        std::size_t dim;
    };
    const Case cases[] = {
        {1, 1, 1, 32},  {9, 7, 1, 64},   {9, 7, 56, 64},  {9, 7, 64, 64},  {20, 3, 50, 32}, {2, 2, 127, 64},
        {64, 1, 1, 16}, {5, 4, 200, 36}, {3, 5, 130, 30}, {16, 4, 1, 128}, {1, 14, 65, 64}, {33, 2, 96, 16},
    };
    ThreadPool pool(1);
    for (const auto& c : cases) {
        const std::size_t heads = c.group + 1;  // one head of another KV head in each token's row
        const std::size_t queryStride = heads * c.dim;
        const std::size_t positions = c.visible + c.tokens - 1;
        const std::size_t stride = c.dim + 3;  // cache rows with room between them
        const AttentionInputs inputs(c.tokens * queryStride, positions, stride, c.dim,
                                     static_cast<unsigned>(c.tokens * 1000 + c.visible));
        const auto& [queries, keys, values, scale] = inputs;
        std::vector<double> expected(c.tokens * queryStride, -7.0);
        for (std::size_t t = 0; t < c.tokens; ++t)
            for (std::size_t j = 0; j < c.group; ++j) {
                const float* q = queries.data() + t * queryStride + j * c.dim;
                const std::size_t seen = c.visible + t;
                std::vector<double> weights(seen);
                double largest = -INFINITY;
                for (std::size_t p = 0; p < seen; ++p) {
                    double dot = 0;
                    for (std::size_t d = 0; d < c.dim; ++d)
                        dot += static_cast<double>(q[d]) * keys[p * stride + d];
                    weights[p] = dot * scale;
                    largest = std::max(largest, weights[p]);
                }
                double total = 0;
                for (auto& w : weights)
                    total += w = std::exp(w - largest);
                for (std::size_t d = 0; d < c.dim; ++d) {
                    double sum = 0;
                    for (std::size_t p = 0; p < seen; ++p)
                        sum += weights[p] * values[p * stride + d];
                    expected[t * queryStride + j * c.dim + d] = sum / total;
                }
            }
        for (auto path : Kernels::availablePaths()) {
            Kernels::forcePath(path);
            const std::string label = std::string(rawName(path)) + " tokens " + std::to_string(c.tokens) + " group "
                + std::to_string(c.group) + " visible " + std::to_string(c.visible) + " dim " + std::to_string(c.dim);
            std::vector<float> outputs(c.tokens * queryStride, -7.f);
            std::vector<float> scratch(Kernels::attendPromptScratch(c.tokens * c.group, c.dim), NAN);
            Kernels::attendPrompt(queries.data(), queryStride, c.tokens, c.group, keys.data(), values.data(), stride,
                                  c.visible, c.dim, scale, outputs.data(), queryStride, scratch.data());
            for (std::size_t i = 0; i < outputs.size(); ++i)
                ASSERT_NEAR(outputs[i], expected[i], 2e-6) << label << " output " << i;
        }
    }
    Kernels::forcePath(std::nullopt);
}

// A decode step's attention over one stretch of cached positions against a double softmax on
// every path: the largest score, the sum of exponentials and the unnormalised output per head.
// Stretches shorter than the four positions scored at a time or with a ragged end, starting past
// the cache's first row; head sizes of whole 64-value passes or a partial one, sizes only the
// narrower vectors or only the portable code take.
TEST(KernelsAttentionTest, DecodeStretchesMatchADoubleSoftmaxOnEveryPath)
{
    struct Case {
        std::size_t heads;
        std::size_t dim;
        std::size_t first;
        std::size_t last;
    };
    const Case cases[] = {
        {1, 64, 0, 1},  {7, 64, 0, 3},  {7, 64, 5, 134}, {2, 16, 0, 37},    {3, 8, 2, 19},
        {4, 80, 0, 70}, {2, 48, 3, 12}, {3, 36, 1, 30},  {14, 128, 0, 261},
    };
    for (const auto& c : cases) {
        const std::size_t stride = c.dim + 3;  // cache rows with room between them
        const AttentionInputs inputs(c.heads * c.dim, c.last, stride, c.dim,
                                     static_cast<unsigned>(c.heads * 1000 + c.last));
        const auto& [queries, keys, values, scale] = inputs;
        const std::size_t length = c.last - c.first;
        std::vector<double> maxima(c.heads, -INFINITY);
        std::vector<double> totals(c.heads);
        std::vector<double> outputs(c.heads * c.dim);
        for (std::size_t j = 0; j < c.heads; ++j) {
            std::vector<double> weights(length);
            for (std::size_t i = 0; i < length; ++i) {
                double dot = 0;
                for (std::size_t d = 0; d < c.dim; ++d)
                    dot += static_cast<double>(queries[j * c.dim + d]) * keys[(c.first + i) * stride + d];
                weights[i] = dot * scale;
                maxima[j] = std::max(maxima[j], weights[i]);
            }
            for (std::size_t i = 0; i < length; ++i) {
                weights[i] = std::exp(weights[i] - maxima[j]);
                totals[j] += weights[i];
                for (std::size_t d = 0; d < c.dim; ++d)
                    outputs[j * c.dim + d] += weights[i] * values[(c.first + i) * stride + d];
            }
        }
        for (auto path : Kernels::availablePaths()) {
            Kernels::forcePath(path);
            const std::string label = std::string(rawName(path)) + " heads " + std::to_string(c.heads) + " dim "
                + std::to_string(c.dim) + " positions " + std::to_string(c.first) + "-" + std::to_string(c.last);
            std::vector<float> maximum(c.heads, NAN);
            std::vector<float> total(c.heads, NAN);
            std::vector<float> output(c.heads * c.dim, NAN);
            std::vector<float> scores(c.heads * length, NAN);
            Kernels::attendStretch(queries.data(), c.heads, keys.data(), values.data(), stride, c.first, c.last, c.dim,
                                   scale, maximum.data(), total.data(), output.data(), scores.data());
            for (std::size_t j = 0; j < c.heads; ++j) {
                ASSERT_NEAR(maximum[j], maxima[j], 1e-5) << label << " maximum of head " << j;
                ASSERT_NEAR(total[j], totals[j], 1e-5 * totals[j]) << label << " total of head " << j;
                for (std::size_t d = 0; d < c.dim; ++d)
                    ASSERT_NEAR(output[j * c.dim + d], outputs[j * c.dim + d], 2e-6 * totals[j])
                        << label << " head " << j << " output " << d;
            }
        }
    }
    Kernels::forcePath(std::nullopt);
}

// Every path is either run as forced or refused with its name, leaving the active path as it was:
// never quietly run on narrower kernels.
TEST(KernelsPathTest, APathThatCannotRunHereIsRefused)
{
    using Kernels::Path;
    const auto available = Kernels::availablePaths();
    for (const Path path : allCases<Path>) {
        Kernels::forcePath(Path::portable);
        if (std::find(available.begin(), available.end(), path) != available.end()) {
            Kernels::forcePath(path);
            EXPECT_EQ(Kernels::activePath(), path) << rawName(path);
            continue;
        }
        try {
            Kernels::forcePath(path);
            ADD_FAILURE() << rawName(path) << " was forced";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(rawName(path)), std::string::npos) << error.what();
        }
        EXPECT_EQ(Kernels::activePath(), Path::portable) << rawName(path);
    }
    Kernels::forcePath(std::nullopt);
    EXPECT_EQ(Kernels::activePath(), available.back());
}

// The vector attention is only sound optimised: a build without optimisation runs the portable
// path whatever the processor has. A processor may have AVX-512 without AVX-VNNI.
TEST(KernelsPathTest, TheBuildAndTheProcessorBothLimitThePaths)
{
    using Kernels::Path;
    struct Case {
        Kernels::Internal::Capabilities capabilities;
        std::vector<Path> paths;
    };
    const Case cases[] = {
        {.capabilities = {.vectorBuild = false, .avx2 = true, .avxVnni = true, .avx512 = true},
         .paths = {Path::portable}},
        {.capabilities = {.vectorBuild = true, .avx2 = false, .avxVnni = false, .avx512 = false},
         .paths = {Path::portable}},
        {.capabilities = {.vectorBuild = true, .avx2 = true, .avxVnni = false, .avx512 = false},
         .paths = {Path::portable, Path::avx2}},
        {.capabilities = {.vectorBuild = true, .avx2 = true, .avxVnni = true, .avx512 = false},
         .paths = {Path::portable, Path::avx2, Path::avxVnni}},
        {.capabilities = {.vectorBuild = true, .avx2 = true, .avxVnni = false, .avx512 = true},
         .paths = {Path::portable, Path::avx2, Path::avx512}},
        {.capabilities = {.vectorBuild = true, .avx2 = true, .avxVnni = true, .avx512 = true},
         .paths = {Path::portable, Path::avx2, Path::avxVnni, Path::avx512}},
    };
    for (const auto& c : cases) {
        const auto& [vectorBuild, avx2, avxVnni, avx512] = c.capabilities;
        EXPECT_EQ(Kernels::Internal::runnablePaths(c.capabilities), c.paths)
            << "vector build " << vectorBuild << " avx2 " << avx2 << " avx-vnni " << avxVnni << " avx512 " << avx512;
    }
}

TEST(ThreadPoolTest, CoversEveryIndexOnceAcrossManyJobs)
{
    ThreadPool pool(4);
    for (std::size_t count : {1u, 7u, 64u, 1000u}) {
        std::vector<std::atomic<int>> hits(count);
        for (int job = 0; job < 50; ++job)
            pool.parallelFor(count, 3, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i)
                    hits[i].fetch_add(1);
            });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(hits[i].load(), 50) << i;
    }
}

TEST(ThreadPoolTest, IdleThreadsTakeOverTheShareOfASlowOne)
{
    // The second quarter is slow, as if its thread were descheduled: others must take it over.
    ThreadPool pool(4);
    constexpr std::size_t count = 64;
    std::vector<std::atomic<int>> hits(count);
    std::mutex mutex;
    std::set<std::thread::id> slowRunners;
    pool.parallelFor(count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            hits[i].fetch_add(1);
            if (i >= count / 4 && i < count / 2) {
                {
                    std::lock_guard lock(mutex);
                    slowRunners.insert(std::this_thread::get_id());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(hits[i].load(), 1) << i;
    EXPECT_GE(slowRunners.size(), 2u);
}

TEST(ThreadPoolTest, CountsBeyondThirtyTwoBitsAreCoveredExactly)
{
    ThreadPool pool(3);
    const std::size_t count = (std::size_t{1} << 32) + 5;
    std::atomic<std::size_t> covered{0};
    std::atomic<bool> outOfRange{false};
    pool.parallelFor(count, std::size_t{1} << 24, [&](std::size_t begin, std::size_t end) {
        if (begin >= end || end > count)
            outOfRange = true;
        covered.fetch_add(end - begin);
    });
    EXPECT_FALSE(outOfRange.load());
    EXPECT_EQ(covered.load(), count);
}

}  // namespace
}  // namespace pellora
