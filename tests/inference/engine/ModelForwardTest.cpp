#include "inference/engine/Kernels.h"
#include "inference/engine/Model.h"

#include "ModelTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace pellora {
namespace {

using fixtures::ModelFixtureOptions;

struct ForwardCase {
    const char* name;
    ModelFixtureOptions options;
};

void PrintTo(const ForwardCase& c, std::ostream* out)
{
    *out << c.name;
}

ModelFixtureOptions family(const char* type, const char* dtype, int bits = 0, int group = 64)
{
    ModelFixtureOptions o;
    o.modelType = type;
    o.dtype = dtype;
    o.bits = bits;
    o.groupSize = group;
    return o;
}

std::vector<ForwardCase> forwardCases()
{
    std::vector<ForwardCase> cases;
    cases.push_back({"llama_f32", family("llama", "F32")});
    auto llama3 = family("llama", "BF16");
    llama3.llama3RopeScaling = true;
    llama3.ropeTheta = 500000.0;
    cases.push_back({"llama3_bf16_rope_scaling", llama3});
    auto qwen2 = family("qwen2", "F16");
    qwen2.tieWordEmbeddings = true;
    cases.push_back({"qwen2_f16_tied", qwen2});
    cases.push_back({"qwen3_f32", family("qwen3", "F32")});
    cases.push_back({"llama_q4_g32", family("llama", "F16", 4, 32)});
    auto qwen2q = family("qwen2", "BF16", 4, 64);
    qwen2q.shards = 3;
    qwen2q.tieWordEmbeddings = true;
    cases.push_back({"qwen2_q4_g64_sharded", qwen2q});
    auto qwen3q = family("qwen3", "F16", 4, 128);
    qwen3q.hiddenSize = 128;
    qwen3q.intermediateSize = 256;
    qwen3q.headDim = 32;
    cases.push_back({"qwen3_q4_g128", qwen3q});
    cases.push_back({"llama_q8_g64", family("llama", "F32", 8, 64)});
    cases.push_back({"qwen2_q8_g32", family("qwen2", "F16", 8, 32)});
    auto qwen3q8 = qwen3q;
    qwen3q8.bits = 8;
    cases.push_back({"qwen3_q8_g128", qwen3q8});
    return cases;
}

// Logits of float32 kernels against the float64 reference: at most this far apart, relative to
// the largest reference logit of the position (and never tighter than this absolutely).
constexpr double tolerance = 1e-4;

void expectClose(const float* actual, const double* expected, std::size_t vocab, const std::string& where)
{
    double scale = 1.0;
    for (std::size_t i = 0; i < vocab; ++i)
        scale = std::max(scale, std::abs(expected[i]));
    double worst = 0.0;
    for (std::size_t i = 0; i < vocab; ++i)
        worst = std::max(worst, std::abs(actual[i] - expected[i]));
    EXPECT_LE(worst, tolerance * scale) << where << " (scale " << scale << ")";
}

// A fixture model with the reference logits of every position of `tokens`.
struct ReferencedModel {
    ReferencedModel(const ModelFixtureOptions& options, const std::vector<std::int32_t>& tokens)
    {
        const auto folder = test::toPath(scratch.path()) / "model";
        fixtures::writeModelFixture(folder, options);
        reference = test::referenceLogits(folder, tokens, test::toPath(scratch.path()));
        model = Model::load(folder);
        vocab = model->vocabularySize();
        if (reference.size() != tokens.size() * vocab)
            throw std::runtime_error("the reference gave " + std::to_string(reference.size()) + " logits");
    }
    test::ScratchDirectory scratch;
    std::vector<double> reference;
    std::unique_ptr<Model> model;
    std::size_t vocab = 0;
};

// The logits of every position of one prompt step over `tokens`.
std::vector<float> promptLogits(Model& model, const std::vector<std::int32_t>& tokens, std::size_t vocab)
{
    auto cache = model.makeCache();
    std::vector<float> all(tokens.size() * vocab);
    model.forward(tokens.data(), tokens.size(), cache, all.data(), true);
    return all;
}

// `check(label)` with each path this processor runs forced in turn.
template <typename Check>
void onEveryPath(Check check)
{
    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        check(std::string(rawName(path)));
    }
}

class ModelForwardTest : public ::testing::TestWithParam<ForwardCase> {
protected:
    void TearDown() override { Kernels::forcePath(std::nullopt); }
};

TEST_P(ModelForwardTest, LogitsMatchTheReferenceForPrefillAndDecode)
{
    const std::vector<std::int32_t> tokens = {1, 17, 258, 3, 99, 200, 5, 311, 42};
    const ReferencedModel fixture(GetParam().options, tokens);
    // Named references, not a structured binding: clang 14 cannot capture those in a lambda.
    const auto& reference = fixture.reference;
    const auto& model = fixture.model;
    const auto& vocab = fixture.vocab;

    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        const std::string label(rawName(path));

        // One prefill of every token: the matrix-matrix kernels.
        const auto all = promptLogits(*model, tokens, vocab);
        for (std::size_t t = 0; t < tokens.size(); ++t)
            expectClose(all.data() + t * vocab, reference.data() + t * vocab, vocab,
                        label + " prefill position " + std::to_string(t));

        // A shorter prefill, then one token at a time through the KV cache: the
        // matrix-vector kernels.
        auto stepped = model->makeCache();
        std::vector<float> logits(vocab);
        const std::size_t prefix = 5;
        model->forward(tokens.data(), prefix, stepped, logits.data());
        expectClose(logits.data(), reference.data() + (prefix - 1) * vocab, vocab, label + " chunk");
        for (std::size_t t = prefix; t < tokens.size(); ++t) {
            model->forward(tokens.data() + t, 1, stepped, logits.data());
            expectClose(logits.data(), reference.data() + t * vocab, vocab,
                        label + " decode position " + std::to_string(t));
        }
        EXPECT_EQ(stepped.length(), tokens.size());

        // The rest as a second prompt step after the cached prefix: its attention sees cached
        // positions, its rotations start past zero.
        auto chunked = model->makeCache();
        model->forward(tokens.data(), prefix, chunked, logits.data());
        std::vector<float> rest((tokens.size() - prefix) * vocab);
        model->forward(tokens.data() + prefix, tokens.size() - prefix, chunked, rest.data(), true);
        for (std::size_t t = prefix; t < tokens.size(); ++t)
            expectClose(rest.data() + (t - prefix) * vocab, reference.data() + t * vocab, vocab,
                        label + " second prompt step, position " + std::to_string(t));
    }
}

// A prompt step's logits against the float64 reference, relative to the reference: as a whole
// (root mean square of the differences over that of the reference logits), which the float
// kernels keep below a fourth of this and inputs rounded for the integer products must not push
// past it, and one logit at a time (relative to the largest reference logit of its position).
constexpr double promptTolerance = 3.5e-6;
constexpr double promptLogitTolerance = 1e-5;

struct PromptDistance {
    double overall = 0.0;
    double worst = 0.0;
};

PromptDistance promptDistance(const std::vector<float>& actual, const std::vector<double>& expected, std::size_t vocab)
{
    PromptDistance distance;
    double differences = 0.0;
    double magnitudes = 0.0;
    for (std::size_t at = 0; at < expected.size(); at += vocab) {
        const double scale = *std::max_element(expected.begin() + at, expected.begin() + at + vocab,
                                               [](double a, double b) { return std::abs(a) < std::abs(b); });
        for (std::size_t i = at; i < at + vocab; ++i) {
            const double difference = actual[i] - expected[i];
            differences += difference * difference;
            magnitudes += expected[i] * expected[i];
            distance.worst = std::max(distance.worst, std::abs(difference) / std::abs(scale));
        }
    }
    distance.overall = std::sqrt(differences / magnitudes);
    return distance;
}

// A long prompt in one step: products over many token groups, each input rounded once for every
// quantised product. Its logits stay within the tolerances, and the greedy choice agrees
// wherever the reference's best two ids are further apart than twice a logit's tolerance.
TEST_P(ModelForwardTest, PromptLogitsStayWithinTheFloatKernelsError)
{
    std::vector<std::int32_t> tokens(160);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = static_cast<std::int32_t>((i * 7919 + 13) % 320);
    const ReferencedModel fixture(GetParam().options, tokens);
    // Named references, not a structured binding: clang 14 cannot capture those in a lambda.
    const auto& reference = fixture.reference;
    const auto& model = fixture.model;
    const auto& vocab = fixture.vocab;
    onEveryPath([&](const std::string& label) {
        const auto all = promptLogits(*model, tokens, vocab);
        const PromptDistance distance = promptDistance(all, reference, vocab);
        EXPECT_LE(distance.overall, promptTolerance) << label;
        EXPECT_LE(distance.worst, promptLogitTolerance) << label;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const double* e = reference.data() + t * vocab;
            const float* a = all.data() + t * vocab;
            double first = -INFINITY;
            double second = -INFINITY;
            double scale = 0.0;
            for (std::size_t i = 0; i < vocab; ++i) {
                second = std::max(second, std::min(first, e[i]));
                first = std::max(first, e[i]);
                scale = std::max(scale, std::abs(e[i]));
            }
            if (first - second > 2 * promptLogitTolerance * scale) {
                EXPECT_EQ(std::max_element(a, a + vocab) - a, std::max_element(e, e + vocab) - e)
                    << label << " position " << t;
            }
        }
    });
}

// A long prompt's attention runs in tiles; decoding after it splits the cached positions into
// stretches whose partial softmax results are merged. Both must match the reference.
TEST(ModelForwardLongContextTest, DecodingAfterALongPromptMatchesTheReference)
{
    auto options = family("qwen3", "F16", 4, 128);
    options.hiddenSize = 128;
    options.intermediateSize = 256;
    options.headDim = 32;
    std::vector<std::int32_t> tokens(300);
    for (std::size_t i = 0; i < tokens.size(); ++i)
        tokens[i] = static_cast<std::int32_t>((i * 7919 + 13) % 300);
    const ReferencedModel fixture(options, tokens);
    // Named references, not a structured binding: clang 14 cannot capture those in a lambda.
    const auto& reference = fixture.reference;
    const auto& model = fixture.model;
    const auto& vocab = fixture.vocab;
    for (auto path : Kernels::availablePaths()) {
        Kernels::forcePath(path);
        auto cache = model->makeCache();
        std::vector<float> logits(vocab);
        const std::size_t prefix = 291;
        model->forward(tokens.data(), prefix, cache, logits.data());
        // The prompt's attention runs in tiles whose edges the 291 positions cross.
        expectClose(logits.data(), reference.data() + (prefix - 1) * vocab, vocab,
                    std::string(rawName(path)) + " prefill");
        for (std::size_t t = prefix; t < tokens.size(); ++t) {
            model->forward(tokens.data() + t, 1, cache, logits.data());
            expectClose(logits.data(), reference.data() + t * vocab, vocab,
                        std::string(rawName(path)) + " decode position " + std::to_string(t));
        }
    }
    Kernels::forcePath(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Families, ModelForwardTest, ::testing::ValuesIn(forwardCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellora
