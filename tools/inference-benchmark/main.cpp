// Speed of the CPU runtime on a random-weight model shaped like a 0.5-billion-parameter qwen2
// at 4 bits (group 64), per kernel path and thread count: prefill at each prompt length (in
// 512-token steps, as a reply's prompt runs), decode, the time to the first token of a reply to
// a 1,500-token prompt, the load time of the model folder, and peak memory against the weight
// bytes. Each figure is the median of several runs; the load average goes with every line,
// since the machine may be shared. A JSON line per path and thread count carries the figures
// for scripts.
//
// usage: pellora-inference-benchmark [--path portable|avx2|avxvnni|avx512]... [--threads N]...
//            [--prompt N]... [--first-token N] [--repeat N] [--weights q4|bf16] [--decode-steps N]
//            [--shape qwen3-0.6b|qwen3-1.7b|qwen3-4b] [--keep DIR]
// --shape measures the shape of that shipped catalog model (qwen3, 4 bits, group 64, tied
// embeddings) instead of the qwen2 one.
// Without --path, the widest path; without --threads, 1 and all cores; without --prompt, 512
// and 2048. --weights bf16 writes the same shape with unquantised weights (the float path). The
// model is written to a private scratch folder and removed afterwards (unless --keep; a kept
// folder is reused as it is).
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/Kernels.h"
#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/Model.h"
#include "inference/engine/ThreadPool.h"
#include "tools/model-fixtures/BenchmarkModelFolder.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;
using pellora::Kernels::Path;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The process's peak resident memory so far.
double peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

std::vector<std::int32_t> promptOf(std::size_t length)
{
    std::vector<std::int32_t> prompt(length);
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = static_cast<std::int32_t>((i * 7919 + 13) % 151936);
    return prompt;
}

struct Options {
    std::vector<Path> paths;
    std::vector<std::size_t> threads;
    std::vector<std::size_t> prompts;
    std::size_t firstTokenPrompt = 1500;
    std::size_t repeat = 3;
    bool floatWeights = false;
    std::string shape;        // a catalog shape, or empty for the 0.5B qwen2
    std::vector<char*> rest;  // for the model folder's own options
};

bool positive(const char* text, std::size_t& value)
{
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || parsed <= 0)
        return false;
    value = static_cast<std::size_t>(parsed);
    return true;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    options.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::size_t number = 0;
        if (arg == "--path" && hasValue) {
            std::optional<Path> path;
            const std::string name = argv[++i];
            for (const auto& entry : pellora::rawNameTable<Path>)
                if (entry.name == name)
                    path = entry.value;
            if (!path) {
                std::fprintf(stderr, "unknown path %s\n", argv[i]);
                return std::nullopt;
            }
            const auto available = pellora::Kernels::availablePaths();
            if (std::find(available.begin(), available.end(), *path) == available.end()) {
                std::fprintf(stderr, "this processor cannot run the %s path\n", argv[i]);
                return std::nullopt;
            }
            options.paths.push_back(*path);
        } else if (arg == "--threads" && hasValue && positive(argv[i + 1], number)) {
            options.threads.push_back(number);
            ++i;
        } else if (arg == "--prompt" && hasValue && positive(argv[i + 1], number)) {
            options.prompts.push_back(number);
            ++i;
        } else if (arg == "--first-token" && hasValue && positive(argv[i + 1], number)) {
            options.firstTokenPrompt = number;
            ++i;
        } else if (arg == "--weights" && hasValue
                   && (std::string(argv[i + 1]) == "q4" || std::string(argv[i + 1]) == "bf16")) {
            options.floatWeights = std::string(argv[++i]) == "bf16";
        } else if (arg == "--shape" && hasValue && pellora::fixtures::catalogShapeOptions(argv[i + 1])) {
            options.shape = argv[++i];
        } else if (arg == "--repeat" && hasValue && positive(argv[i + 1], number)) {
            options.repeat = number;
            ++i;
        } else {
            options.rest.push_back(argv[i]);
        }
    }
    if (options.paths.empty())
        options.paths.push_back(pellora::Kernels::availablePaths().back());
    if (options.threads.empty()) {
        options.threads = {1, pellora::ThreadPool::defaultThreadCount()};
        options.threads.erase(std::unique(options.threads.begin(), options.threads.end()), options.threads.end());
    }
    if (options.prompts.empty())
        options.prompts = {512, 2048};
    return options;
}

struct Figures {
    std::vector<std::pair<std::size_t, double>> prefill;  // prompt length, tokens/s
    double decode = 0;
    double firstToken = 0;       // seconds
    double promptPeakBytes = 0;  // the accountant's peak over the longest prompt
    std::vector<double> loads;   // load average at each figure
};

// Seconds for a whole prompt through the generation loop's steps, and its first token.
double timeToFirstToken(const pellora::Model& model, const std::vector<std::int32_t>& prompt)
{
    const auto start = Clock::now();
    pellora::GenerationLoop loop(model, prompt, {});
    if (!loop.next())
        std::abort();
    return seconds(start);
}

Figures measure(pellora::Model& model, const Options& options, int decodeSteps)
{
    Figures figures;
    const std::size_t longest = *std::max_element(options.prompts.begin(), options.prompts.end());
    for (const std::size_t length : options.prompts) {
        const auto prompt = promptOf(length);
        // One unmeasured run first: the first prompt after a new thread pool pays for the
        // workers' start, the first touch of the step's buffers and the weights' first trip
        // through the caches, which no later prompt of a reply does.
        {
            pellora::GenerationLoop warmUp(model, prompt, {});
            warmUp.prefill({});
        }
        std::vector<double> rates;
        for (std::size_t run = 0; run < options.repeat; ++run) {
            const double before = static_cast<double>(pellora::MemoryAccountant::shared().activeBytes());
            if (length == longest && run == 0)
                pellora::MemoryAccountant::shared().resetPeak();
            pellora::GenerationLoop loop(model, prompt, {});
            const auto start = Clock::now();
            loop.prefill({});
            rates.push_back(static_cast<double>(length) / seconds(start));
            if (length == longest && run == 0)
                figures.promptPeakBytes = static_cast<double>(pellora::MemoryAccountant::shared().peakBytes()) - before;
        }
        figures.prefill.emplace_back(length, median(rates));
        figures.loads.push_back(loadAverage());
    }

    // Decode after a short prompt: a few warm-up steps, then the measured windows. Its cache is
    // gone before the next figure, as a reply's is.
    {
        const auto prompt = promptOf(64);
        auto cache = model.makeCache();
        std::vector<float> logits(model.vocabularySize());
        model.forward(prompt.data(), prompt.size(), cache, logits.data());
        std::int32_t token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model.threadPool());
        for (int i = 0; i < 4; ++i)
            model.forward(&token, 1, cache, logits.data());
        std::vector<double> rates;
        for (std::size_t window = 0; window < options.repeat; ++window) {
            const auto start = Clock::now();
            for (int i = 0; i < decodeSteps; ++i) {
                model.forward(&token, 1, cache, logits.data());
                token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model.threadPool());
            }
            rates.push_back(decodeSteps / seconds(start));
        }
        figures.decode = median(rates);
    }
    figures.loads.push_back(loadAverage());

    // The first token's runs start warm too: one unmeasured prompt step of the longest prompt
    // measured above (the pooled buffers of a step and the thread pool are those of every step).
    const auto firstPrompt = promptOf(options.firstTokenPrompt);
    {
        pellora::GenerationLoop warmUp(model, promptOf(std::min(longest, options.firstTokenPrompt)), {});
        warmUp.prefill({});
    }
    std::vector<double> times;
    for (std::size_t run = 0; run < options.repeat; ++run)
        times.push_back(timeToFirstToken(model, firstPrompt));
    figures.firstToken = median(times);
    figures.loads.push_back(loadAverage());
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: %s [--path portable|avx2|avxvnni|avx512]... [--threads N]... [--prompt N]... "
                     "[--first-token N] [--repeat N] [--weights q4|bf16] [--decode-steps N] "
                     "[--shape qwen3-0.6b|qwen3-1.7b|qwen3-4b] [--keep DIR]\n",
                     argv[0]);
        return 2;
    }
    auto rest = options->rest;
    const auto arguments
        = pellora::fixtures::BenchmarkModelFolder::parse(static_cast<int>(rest.size()), rest.data(), 32);
    if (!arguments)
        return 2;
    const int decodeSteps = static_cast<int>(arguments->decodeSteps());
    const std::filesystem::path& folder = arguments->path();
    if (!std::filesystem::exists(folder / "model.safetensors")) {
        std::printf("writing the synthetic model to %s ...\n", folder.c_str());
        auto shape = pellora::fixtures::halfBillionQwen2Options();
        if (!options->shape.empty()) {
            shape = *pellora::fixtures::catalogShapeOptions(options->shape);
            shape.writeTokenizer = false;  // prompts are token ids already
        }
        if (options->floatWeights)
            shape.bits = 0;
        pellora::fixtures::writeModelFixture(folder, shape);
    }

    std::vector<double> loadTimes;
    std::unique_ptr<pellora::Model> model;
    for (std::size_t run = 0; run < options->repeat; ++run) {
        model.reset();
        const auto start = Clock::now();
        model = pellora::Model::load(folder);
        loadTimes.push_back(seconds(start));
    }
    const double loadTime = median(loadTimes);
    const double weightBytes = static_cast<double>(model->weightBytesPerToken());
    const std::size_t cores = pellora::ThreadPool::defaultThreadCount();
    const auto described = options->shape.empty() ? pellora::fixtures::halfBillionQwen2Options()
                                                  : *pellora::fixtures::catalogShapeOptions(options->shape);
    std::printf("model: %s shape%s, %d layers, hidden %d, %d/%d heads, vocab %d, %s, tied embeddings\n",
                described.modelType.c_str(), options->shape.empty() ? "" : (" " + options->shape).c_str(),
                described.layerCount, described.hiddenSize, described.headCount, described.kvHeadCount,
                described.vocabSize, options->floatWeights ? "bf16 weights (float in memory)" : "4-bit group 64");
    std::printf("weight bytes read per decoded token: %.1f MB; load time %.3f s (median of %zu)\n", weightBytes / 1e6,
                loadTime, options->repeat);
    std::printf("%zu cores; load average now %.1f (other work on the machine slows the runs)\n\n", cores,
                loadAverage());

    std::printf("ttft: time to the first token of a reply to a %zu-token prompt; prompt MB: the runtime's memory\n"
                "above the weights at its peak over the longest prompt (cache, activations, tiles); peak RSS: the\n"
                "process's so far, against %.1f MB of weights; load avg: after prefill, decode, ttft\n",
                options->firstTokenPrompt, weightBytes / 1e6);
    std::printf("%-9s %7s", "path", "threads");
    for (const std::size_t length : options->prompts)
        std::printf(" %10s", ("pp" + std::to_string(length) + " t/s").c_str());
    std::printf(" %10s %9s %11s %11s %s\n", "decode t/s", "ttft s", "prompt MB", "peak RSS MB", "load avg");
    for (const Path path : options->paths) {
        pellora::Kernels::forcePath(path);
        for (const std::size_t threads : options->threads) {
            model->setThreadPool(std::make_shared<pellora::ThreadPool>(threads));
            const Figures figures = measure(*model, *options, decodeSteps);
            const double rss = peakResidentBytes();
            std::printf("%-9s %7zu", std::string(pellora::rawName(path)).c_str(), threads);
            for (const auto& [length, rate] : figures.prefill)
                std::printf(" %10.1f", rate);
            std::printf(" %10.1f %9.3f %11.1f %11.1f", figures.decode, figures.firstToken,
                        figures.promptPeakBytes / 1e6, rss / 1e6);
            std::string loads;
            for (const double load : figures.loads)
                loads += (loads.empty() ? "" : "/") + std::to_string(load).substr(0, 4);
            std::printf(" %s\n", loads.c_str());

            std::string json = "{\"path\":\"" + std::string(pellora::rawName(path)) + "\",\"threads\":"
                + std::to_string(threads) + ",\"cores\":" + std::to_string(cores) + ",\"prefill\":{";
            for (std::size_t i = 0; i < figures.prefill.size(); ++i)
                json += (i ? "," : "") + ("\"" + std::to_string(figures.prefill[i].first) + "\":")
                    + std::to_string(figures.prefill[i].second);
            json += "},\"decode\":" + std::to_string(figures.decode)
                + ",\"first_token_prompt\":" + std::to_string(options->firstTokenPrompt) + ",\"first_token_seconds\":"
                + std::to_string(figures.firstToken) + ",\"load_seconds\":" + std::to_string(loadTime)
                + ",\"prompt_peak_bytes\":" + std::to_string(figures.promptPeakBytes) + ",\"peak_resident_bytes\":"
                + std::to_string(rss) + ",\"weight_bytes\":" + std::to_string(weightBytes) + ",\"load_average\":[";
            for (std::size_t i = 0; i < figures.loads.size(); ++i)
                json += (i ? "," : "") + std::to_string(figures.loads[i]);
            json += "]}";
            std::printf("json %s\n", json.c_str());
            std::fflush(stdout);
        }
    }
    pellora::Kernels::forcePath(std::nullopt);
    model.reset();
    return 0;
}
