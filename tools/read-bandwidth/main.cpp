// The machine's streaming read bandwidth: threads that each read their own contiguous slice of a
// buffer much larger than the caches, pass after pass, as a decode step streams the weights. With
// --bytes-per-token (the inference benchmark's "weight bytes read per decoded token"), the decode
// rate that bandwidth allows: no decode can read its weights faster. Pin it as the decode runs are
// pinned (taskset); the calling thread reads a slice too, as it does in the runtime's jobs.
//
// usage: pellora-read-bandwidth [--threads N]... [--megabytes N] [--passes N] [--bytes-per-token N]
// Without --threads, 1, 2 and all cores; 1,024 MB and 20 passes by default. Each figure is the best
// and the median pass; the load average goes with it.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Sums the slice's words so that no load can be left out; four independent sums keep the loads
// from waiting on one another.
std::uint64_t readPortable(const std::uint64_t* words, std::size_t count)
{
    std::uint64_t s[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i + 4 <= count; i += 4)
        for (int k = 0; k < 4; ++k)
            s[k] += words[i + k];
    return s[0] + s[1] + s[2] + s[3];
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::uint64_t readAvx2(const std::uint64_t* words, std::size_t count)
{
    __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    const auto* p = reinterpret_cast<const __m256i*>(words);
    for (std::size_t i = 0; i + 4 <= count / 4; i += 4)
        for (int k = 0; k < 4; ++k)
            s[k] = _mm256_add_epi64(s[k], _mm256_load_si256(p + i + k));
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(s[0], s[1]), _mm256_add_epi64(s[2], s[3]));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}
#endif

std::uint64_t readSlice(const std::uint64_t* words, std::size_t count)
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return readAvx2(words, count);
#endif
    return readPortable(words, count);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    double best = 0;    // bytes/s
    double median = 0;  // bytes/s
};

Figures measure(std::uint64_t* words, std::size_t count, std::size_t threads, std::size_t passes)
{
    // Slices of whole 128-byte steps, each thread's own.
    const std::size_t perThread = count / threads / 16 * 16;
    std::barrier sync(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::uint64_t> sinks(threads * 8);
    std::vector<double> seconds;
    auto body = [&](std::size_t self) {
        std::uint64_t* slice = words + self * perThread;
        // Touched by the thread that reads it, before the first pass.
        std::memset(slice, static_cast<int>(self + 1), perThread * sizeof(std::uint64_t));
        for (std::size_t pass = 0; pass <= passes; ++pass) {
            sync.arrive_and_wait();
            const auto start = Clock::now();
            sinks[self * 8] += readSlice(slice, perThread);
            sync.arrive_and_wait();
            // Pass 0 is a warm-up.
            if (self == 0 && pass > 0)
                seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(body, t);
    body(0);
    for (auto& worker : workers)
        worker.join();
    std::uint64_t sink = 0;
    for (const std::uint64_t s : sinks)
        sink += s;
    if (sink == 42)  // keeps the sums alive
        std::puts("");
    const double bytes = static_cast<double>(perThread * threads * sizeof(std::uint64_t));
    return {bytes / *std::min_element(seconds.begin(), seconds.end()), bytes / median(seconds)};
}

bool positive(const char* text, std::size_t& value)
{
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (!end || *end != '\0' || parsed <= 0)
        return false;
    value = static_cast<std::size_t>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> threadCounts;
    std::size_t megabytes = 1024;
    std::size_t passes = 20;
    std::size_t bytesPerToken = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        std::size_t value = 0;
        if (hasValue && positive(argv[i + 1], value)
            && (arg == "--threads" || arg == "--megabytes" || arg == "--passes" || arg == "--bytes-per-token")) {
            ++i;
            if (arg == "--threads")
                threadCounts.push_back(value);
            else if (arg == "--megabytes")
                megabytes = value;
            else if (arg == "--passes")
                passes = value;
            else
                bytesPerToken = value;
            continue;
        }
        std::fprintf(stderr,
                     "usage: %s [--threads N]... [--megabytes N] [--passes N] [--bytes-per-token N]\n"
                     "  every value a positive whole number\n",
                     argv[0]);
        return 2;
    }
    if (threadCounts.empty()) {
        threadCounts = {1, 2, std::max(1u, std::thread::hardware_concurrency())};
        std::sort(threadCounts.begin(), threadCounts.end());
        threadCounts.erase(std::unique(threadCounts.begin(), threadCounts.end()), threadCounts.end());
    }
    const std::size_t count = megabytes * 1000 * 1000 / sizeof(std::uint64_t);
    const std::size_t bytes = count * sizeof(std::uint64_t);
    // On huge pages where the system gives them, as the runtime's weights are.
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "cannot allocate %zu MB\n", megabytes);
        return 1;
    }
    madvise(mapped, bytes, MADV_HUGEPAGE);
    auto* words = static_cast<std::uint64_t*>(mapped);
    std::printf("streaming reads of %zu MB, best and median of %zu passes", megabytes, passes);
    if (bytesPerToken)
        std::printf("; decode ceiling at %.1f MB per token", static_cast<double>(bytesPerToken) / 1e6);
    std::printf("\n%7s %10s %10s", "threads", "best GB/s", "median");
    if (bytesPerToken)
        std::printf(" %16s %10s", "ceiling t/s best", "median");
    std::printf(" %s\n", "load avg");
    for (const std::size_t threads : threadCounts) {
        const Figures figures = measure(words, count, threads, passes);
        std::printf("%7zu %10.1f %10.1f", threads, figures.best / 1e9, figures.median / 1e9);
        if (bytesPerToken)
            std::printf(" %16.1f %10.1f", figures.best / static_cast<double>(bytesPerToken),
                        figures.median / static_cast<double>(bytesPerToken));
        std::printf(" %.2f\n", loadAverage());
        std::fflush(stdout);
    }
    munmap(mapped, bytes);
    return 0;
}
