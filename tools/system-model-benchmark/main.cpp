// Cost of schema-guided decoding on a random-weight model shaped like a 0.5-billion-parameter
// qwen2 at 4 bits, with a real vocabulary of that family, at all threads: the vocabulary index's
// build time and memory, decode tokens/s with and without the mask, and the mask's time per step
// over states of every kind (free string text, structure, choices), as a share of a decode step.
//
// usage: pellora-system-model-benchmark [--decode-steps N] [--keep DIR]
// The model is written to a private scratch folder and removed afterwards (unless --keep).
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/Model.h"
#include "inference/engine/ThreadPool.h"
#include "inference/systemmodel/GuidedJsonGrammar.h"
#include "inference/systemmodel/VocabularyIndex.h"
#include "inference/tokenizer/Tokenizer.h"
#include "tools/model-fixtures/BenchmarkModelFolder.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Schema = pellora::DynamicGenerationSchema;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Resident memory of the process in bytes (VmRSS).
double residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

pellora::GenerationSchema articleSchema()
{
    Schema tag = Schema::object(
        "Tag", std::nullopt,
        {{"name", std::nullopt, Schema::string()}, {"aliases", std::nullopt, Schema::array(Schema::string(), 0, 5)}});
    return pellora::GenerationSchema(Schema::object(
        "ArticleResult", std::nullopt,
        {{"paragraphs", std::nullopt, Schema::array(Schema::string(), 2, 3)},
         {"category", std::nullopt,
          Schema::choice("Category", std::nullopt, {"News", "Newsletter", "Politics", "Technology", "その他"})},
         {"tags", std::nullopt, Schema::array(std::move(tag), 3, 5)}}));
}

struct Timing {
    double total = 0;
    double worst = 0;
    int count = 0;
    void add(double value)
    {
        total += value;
        worst = std::max(worst, value);
        ++count;
    }
    double mean() const { return count ? total / count : 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    const auto arguments = pellora::fixtures::BenchmarkModelFolder::parse(argc, argv, 32);
    if (!arguments)
        return 2;
    const int decodeSteps = static_cast<int>(arguments->decodeSteps());
    const std::filesystem::path& folder = arguments->path();

    pellora::fixtures::ModelFixtureOptions options = pellora::fixtures::halfBillionQwen2Options();
    options.tokenizerSource = PELLORA_BENCHMARK_TOKENIZER;
    options.writeTokenizer = true;
    if (!std::filesystem::exists(folder / "model.safetensors")) {
        if (!std::filesystem::exists(options.tokenizerSource / "tokenizer.json")) {
            std::fprintf(stderr, "no tokenizer at %s: run npm ci first\n", options.tokenizerSource.c_str());
            return 2;
        }
        std::printf("writing the synthetic model to %s ...\n", folder.c_str());
        pellora::fixtures::writeModelFixture(folder, options);
    }
    auto model = pellora::Model::load(folder);
    const auto tokenizer = pellora::Tokenizer::load(folder);
    const std::size_t threads = pellora::ThreadPool::defaultThreadCount();
    model->setThreadPool(std::make_shared<pellora::ThreadPool>(threads));
    std::printf("model: qwen2 shape, 24 layers, hidden 896, vocab %zu, 4-bit group 64; tokenizer vocabulary %zu\n",
                model->vocabularySize(), tokenizer->vocabularySize());
    std::printf("load average before the runs: %.1f on %zu threads (other work on the machine slows the runs)\n\n",
                loadAverage(), threads);

    const double residentBefore = residentBytes();
    const auto buildStart = Clock::now();
    const pellora::VocabularyIndex index(*tokenizer, model->vocabularySize());
    const double buildSeconds = seconds(buildStart);
    std::printf("vocabulary index: built in %.0f ms, %.1f MB held (resident grew by %.1f MB), every byte a token: %s\n",
                buildSeconds * 1e3, index.memoryBytes() / 1e6, (residentBytes() - residentBefore) / 1e6,
                index.hasEveryByte() ? "yes" : "no");

    const pellora::GuidedJsonGrammar grammar(articleSchema());
    std::vector<std::int32_t> prompt(512);
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = static_cast<std::int32_t>((i * 7919 + 13) % 151643);
    std::vector<float> logits(model->vocabularySize());

    // Decode with and without the mask, the best of six windows each (other work on the machine
    // only ever slows a window down). Guided windows start a fresh value each time.
    double plain = 0, guided = 0;
    Timing guidedMask;
    {
        auto cache = model->makeCache();
        model->forward(prompt.data(), prompt.size(), cache, logits.data());
        std::int32_t token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model->threadPool());
        for (int window = 0; window < 6; ++window) {
            const auto start = Clock::now();
            for (int i = 0; i < decodeSteps; ++i) {
                model->forward(&token, 1, cache, logits.data());
                token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model->threadPool());
            }
            plain = std::max(plain, decodeSteps / seconds(start));
        }
        for (int window = 0; window < 6; ++window) {
            auto state = grammar.start();
            const auto start = Clock::now();
            for (int i = 0; i < decodeSteps && !state.isComplete(); ++i) {
                model->forward(&token, 1, cache, logits.data());
                const auto maskStart = Clock::now();
                token = *index.bestAllowed(state, logits.data());
                state.advance(index.tokenBytes(token));
                guidedMask.add(seconds(maskStart));
            }
            guided = std::max(guided, decodeSteps / seconds(start));
        }
    }
    const double step = 1.0 / plain;
    std::printf("decode at %zu threads: %.1f tokens/s without the mask, %.1f with it (mask %.2f ms a step on "
                "average, %.1f%% of a %.1f ms step)\n",
                threads, plain, guided, guidedMask.mean() * 1e3, 100 * guidedMask.mean() / step, step * 1e3);

    // The mask over states of every kind: random walks through the schema, each step a random
    // allowed token (closing quotes now and then, so that strings end).
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-4, 4);
    for (auto& logit : logits)
        logit = noise(random);
    Timing inText, elsewhere;
    std::optional<pellora::GuidedJsonGrammar::State> slowest[2];
    double slowestTime[2] = {0, 0};
    for (int walk = 0; walk < 20; ++walk) {
        auto state = grammar.start();
        for (int i = 0; i < 400 && !state.isComplete(); ++i) {
            const bool text = state.isInPlainStringText();
            const auto start = Clock::now();
            (void)index.bestAllowed(state, logits.data());
            const double took = seconds(start);
            (text ? inText : elsewhere).add(took);
            if (took > slowestTime[text]) {
                slowestTime[text] = took;
                slowest[text] = state;
            }
            const auto allowed = index.allowedTokens(state);
            std::vector<std::int32_t> closing;
            for (const auto id : allowed)
                if (index.tokenBytes(id).find('"') != std::string::npos)
                    closing.push_back(id);
            const auto& pool = !closing.empty() && random() % 4 == 0 ? closing : allowed;
            state.advance(index.tokenBytes(pool[random() % pool.size()]));
        }
    }
    // The slowest state of each kind again, best of 20: what the state costs without the
    // machine's other work.
    double again[2] = {1e9, 1e9};
    for (int kind = 0; kind < 2; ++kind)
        for (int run = 0; run < 20 && slowest[kind]; ++run) {
            const auto start = Clock::now();
            (void)index.bestAllowed(*slowest[kind], logits.data());
            again[kind] = std::min(again[kind], seconds(start));
        }
    std::printf("mask per step, %d states in string text: mean %.3f ms (%.1f%% of a step), slowest %.3f ms "
                "(%.3f ms again)\n",
                inText.count, inText.mean() * 1e3, 100 * inText.mean() / step, inText.worst * 1e3, again[1] * 1e3);
    std::printf("mask per step, %d other states:          mean %.3f ms (%.1f%% of a step), slowest %.3f ms "
                "(%.3f ms again)\n",
                elsewhere.count, elsewhere.mean() * 1e3, 100 * elsewhere.mean() / step, elsewhere.worst * 1e3,
                again[0] * 1e3);
    model.reset();
    return 0;
}
