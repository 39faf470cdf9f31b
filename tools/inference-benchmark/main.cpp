// Speed of the CPU runtime on a random-weight model shaped like a 0.5-billion-parameter qwen2
// at 4 bits (group 64): prefill over 512 tokens and decode, at 1, 2 and all threads, with decode
// as a share of the memory-bandwidth bound (weight bytes per token / copy bandwidth).
//
// usage: pellora-inference-benchmark [--decode-steps N] [--keep DIR]
// The model is written to a private scratch folder and removed afterwards (unless --keep).
#include "inference/engine/GenerationLoop.h"
#include "inference/engine/Model.h"
#include "inference/engine/ThreadPool.h"
#include "tools/model-fixtures/BenchmarkModelFolder.h"
#include "tools/model-fixtures/ModelFixtureWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// STREAM-style copy bandwidth: bytes read plus bytes written per second, best of several runs.
double copyBandwidth(pellora::ThreadPool& pool)
{
    const std::size_t bytes = std::size_t{512} << 20;
    std::vector<char> source(bytes, 1);
    std::vector<char> target(bytes, 0);
    const std::size_t chunk = std::size_t{4} << 20;
    const std::size_t chunks = bytes / chunk;
    double best = 1e30;
    for (int run = 0; run < 6; ++run) {
        const auto start = Clock::now();
        pool.parallelFor(chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c)
                std::memcpy(target.data() + c * chunk, source.data() + c * chunk, chunk);
        });
        best = std::min(best, seconds(start));
    }
    if (target[bytes / 2] != 1)
        std::abort();
    return 2.0 * static_cast<double>(bytes) / best;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    const auto arguments = pellora::fixtures::BenchmarkModelFolder::parse(argc, argv, 32);
    if (!arguments)
        return 2;
    const int decodeSteps = static_cast<int>(arguments->decodeSteps());
    const std::filesystem::path& folder = arguments->path();

    const pellora::fixtures::ModelFixtureOptions options = pellora::fixtures::halfBillionQwen2Options();

    if (!std::filesystem::exists(folder / "model.safetensors")) {
        std::printf("writing the synthetic model to %s ...\n", folder.c_str());
        pellora::fixtures::writeModelFixture(folder, options);
    }
    auto model = pellora::Model::load(folder);
    const double weightBytes = static_cast<double>(model->weightBytesPerToken());
    std::printf("model: qwen2 shape, 24 layers, hidden 896, vocab 151936, 4-bit group 64, tied embeddings\n");
    std::printf("weight bytes read per decoded token: %.1f MB\n", weightBytes / 1e6);

    const std::size_t all = pellora::ThreadPool::defaultThreadCount();
    double bandwidth = 0;
    {
        pellora::ThreadPool pool(all);
        bandwidth = copyBandwidth(pool);
    }
    const double bound = bandwidth / weightBytes;
    std::printf("copy bandwidth (%zu threads, read+write): %.2f GB/s -> decode bound %.1f tokens/s\n\n", all,
                bandwidth / 1e9, bound);

    std::vector<std::int32_t> prompt(512);
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = static_cast<std::int32_t>((i * 7919 + 13) % 151936);
    std::vector<float> logits(model->vocabularySize());

    std::vector<std::size_t> counts = {1, 2, all};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::printf("load average before the runs: %.1f on %zu cores (other work on the machine slows the runs)\n",
                loadAverage(), all);
    std::printf("%8s %16s %16s %10s %14s\n", "threads", "prefill tok/s", "decode tok/s", "of bound", "cores used");
    for (std::size_t threads : counts) {
        model->setThreadPool(std::make_shared<pellora::ThreadPool>(threads));
        auto cache = model->makeCache();
        const auto prefillStart = Clock::now();
        const double prefillCpu = cpuSeconds();
        model->forward(prompt.data(), prompt.size(), cache, logits.data());
        const double prefillWall = seconds(prefillStart);
        const double prefill = static_cast<double>(prompt.size()) / prefillWall;
        const double prefillCores = (cpuSeconds() - prefillCpu) / prefillWall;

        std::int32_t token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model->threadPool());
        // A few warm-up steps, then the measured ones.
        for (int i = 0; i < 4; ++i)
            model->forward(&token, 1, cache, logits.data());
        // The best of six windows, as for the bandwidth: other work on the machine only ever
        // slows a window down.
        double decode = 0;
        double cores = 0;
        for (int window = 0; window < 6; ++window) {
            const auto decodeStart = Clock::now();
            const double cpuStart = cpuSeconds();
            for (int i = 0; i < decodeSteps; ++i) {
                model->forward(&token, 1, cache, logits.data());
                token = pellora::GenerationLoop::greedyToken(logits.data(), logits.size(), model->threadPool());
            }
            const double wall = seconds(decodeStart);
            if (decodeSteps / wall > decode) {
                decode = decodeSteps / wall;
                cores = (cpuSeconds() - cpuStart) / wall;
            }
        }
        std::printf("%8zu %16.1f %16.1f %9.0f%% %8.1f / %.1f\n", threads, prefill, decode, 100.0 * decode / bound,
                    prefillCores, cores);
    }

    model.reset();
    return 0;
}
