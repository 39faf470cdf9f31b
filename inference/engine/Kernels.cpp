#include "inference/engine/Kernels.h"

#include "inference/engine/KernelsInternal.h"
#include "inference/engine/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#if PELLORA_X86
#include <cpuid.h>
#endif

namespace pellora {

namespace {

using Kernels::Internal::PathKernels;

// How one matrix-vector product runs on the active path: the input prepared for the kernel's
// layout, and the kernel for a range of rows.
enum class Layout { natural, narrow4, narrow8, integer4, vnni };

Layout layoutFor(const WeightMatrix& w, Kernels::Path path)
{
    if (!w.quantized() || path == Kernels::Path::portable)
        return Layout::natural;
    const bool bytes = path == Kernels::Path::avx512 || path == Kernels::Path::avxVnni;
    if (bytes && w.bits == 4 && w.groupSize >= 64 && w.cols % Kernels::Internal::vnniBlock == 0)
        return Layout::vnni;
    if (w.bits == 4 && w.groupSize >= 64)
        return Layout::integer4;
    return w.bits == 4 ? Layout::narrow4 : Layout::narrow8;
}

// The input of a product prepared for the kernels of one layout: normalised first when the
// product asks for it, then in kernel order with its group sums, or (vnni) rounded to integers.
// Every thread of a job prepares its own copy as it starts: the input is small, each thread
// reads it once from wherever it was written, and no thread waits for another to prepare it.
// The buffers live on in the thread and are reused.
struct PreparedInput {
    std::uint64_t job = 0;  // the job it was prepared for
    const float* source = nullptr;
    const float* norm = nullptr;
    Layout layout = Layout::natural;
    int bits = 0;
    int groupSize = 0;
    std::size_t cols = 0;
    const float* x = nullptr;  // the input in input order (the source, or normalised)
    std::vector<float> normalised;
    std::vector<float> input;      // in kernel order
    std::vector<float> groupSums;  // per-group sums of the input
    std::vector<std::int8_t> storage;
    std::int8_t* bytes = nullptr;  // vnni: the rounded input, 64-byte aligned
    float inputScale = 0.f;        // vnni: its scale

    bool matches(std::uint64_t j, const Kernels::Product& p, Layout l) const
    {
        return job == j && source == p.x && norm == p.norm && layout == l && bits == p.weight->bits
            && groupSize == p.weight->groupSize && cols == p.weight->cols;
    }

    void prepare(std::uint64_t j, const Kernels::Product& p, Layout l, const PathKernels& kernels)
    {
        const WeightMatrix& w = *p.weight;
        job = j;
        source = p.x;
        norm = p.norm;
        layout = l;
        bits = w.bits;
        groupSize = w.groupSize;
        cols = w.cols;
        x = p.x;
        // Other threads have just written the input: ask for all of it at once rather than
        // waiting for one line after another.
        for (std::size_t i = 0; i < cols; i += 16)
            __builtin_prefetch(p.x + i);
        if (p.norm) {
            normalised.resize(cols);
            Kernels::rmsNorm(p.x, p.norm, cols, p.normEps, normalised.data());
            x = normalised.data();
        }
        if (layout == Layout::natural)
            return;
        const std::size_t groups = w.groupsPerRow();
        const std::size_t gs = static_cast<std::size_t>(w.groupSize);
        groupSums.resize(groups);
        for (std::size_t g = 0; g < groups; ++g)
            groupSums[g] = kernels.sumOf(x + g * gs, gs);
        if (layout == Layout::vnni) {
            // Loads that cross cache lines cost the streaming kernel dearly.
            constexpr std::size_t alignment = 64;
            storage.resize(cols / Kernels::Internal::vnniBlock * Kernels::Internal::vnniBlockBytes + alignment);
            const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
            bytes = storage.data() + (alignment - at % alignment) % alignment;
            inputScale = kernels.quantizeVnniInput(x, cols, bytes);
            return;
        }
        if (layout == Layout::integer4) {
            constexpr std::size_t alignment = 64;
            using Kernels::Internal::integerDecodeBytes;
            using Kernels::Internal::integerDecodeInputs;
            storage.resize(cols / integerDecodeInputs * integerDecodeBytes + alignment);
            const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
            bytes = storage.data() + (alignment - at % alignment) % alignment;
            inputScale = kernels.quantizeDecodeInput(x, cols, bytes);
            return;
        }
        input.resize(cols);
        kernels.permuteNarrowInput(x, cols, w.bits, input.data());
    }
};

// This thread's prepared input for product `p` of job `job` (products of one input with equal
// layouts share it).
const PreparedInput& preparedInput(std::uint64_t job, const Kernels::Product& p, Layout layout,
                                   const PathKernels& kernels)
{
    thread_local std::vector<PreparedInput> prepared(4);
    PreparedInput* spare = nullptr;
    for (auto& entry : prepared) {
        if (entry.matches(job, p, layout))
            return entry;
        if (entry.job != job && !spare)
            spare = &entry;
    }
    if (!spare) {
        prepared.emplace_back();
        spare = &prepared.back();
    }
    spare->prepare(job, p, layout, kernels);
    return *spare;
}

std::uint64_t nextJob()
{
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct ProductPlan {
    const WeightMatrix* w = nullptr;
    Layout layout = Layout::natural;
    const PathKernels* kernels = nullptr;

    static ProductPlan make(const WeightMatrix* w, const PathKernels& kernels)
    {
        return {w, layoutFor(*w, kernels.path), &kernels};
    }

    const PreparedInput& input(std::uint64_t job, const Kernels::Product& p) const
    {
        return preparedInput(job, p, layout, *kernels);
    }

    // Rows [begin, end) into out[0, end - begin).
    void rows(const PreparedInput& in, float* out, std::size_t begin, std::size_t end) const
    {
        const WeightMatrix& m = *w;
        switch (layout) {
        case Layout::natural:
            if (!m.quantized()) {
                for (std::size_t r = begin; r < end; ++r)
                    out[r - begin] = kernels->dot(m.dense + r * m.cols, in.x, m.cols);
            } else {
                for (std::size_t r = begin; r < end; ++r)
                    out[r - begin] = Kernels::Internal::quantizedDotPortable(m, r, in.x);
            }
            return;
        case Layout::vnni: kernels->vnniRows(m, in.bytes, in.inputScale, in.groupSums.data(), out, begin, end); return;
        case Layout::integer4:
            kernels->integerRows(m, in.bytes, in.inputScale, in.groupSums.data(), out, begin, end);
            return;
        case Layout::narrow4:
        case Layout::narrow8: kernels->narrowRows(m, in.input.data(), in.groupSums.data(), out, begin, end); return;
        }
    }

    std::size_t bytesPerRow() const { return w->byteSize() / std::max<std::size_t>(w->rows, 1); }
};

struct RowChunk {
    std::size_t product;
    std::size_t begin;
    std::size_t end;
};

// Row ranges of a few kilobytes at least, tens per thread: the pool hands each thread one run of
// consecutive chunks (one stream for the prefetchers) and evens out slow threads chunk by chunk.
const std::vector<RowChunk>& splitRows(const std::vector<const ProductPlan*>& plans, std::size_t threads)
{
    constexpr std::size_t minimumBytes = 8 * 1024;
    constexpr std::size_t chunksPerThread = 32;
    // The split depends only on the shapes and the thread count, and a decode step asks for the
    // same few splits every token: keep them.
    std::vector<std::size_t> key{threads};
    for (const auto* plan : plans)
        key.insert(key.end(),
                   {plan->w->rows, plan->w->cols, static_cast<std::size_t>(plan->w->bits),
                    static_cast<std::size_t>(plan->w->groupSize)});
    thread_local std::vector<std::pair<std::vector<std::size_t>, std::vector<RowChunk>>> known;
    for (const auto& [shapes, chunks] : known)
        if (shapes == key)
            return chunks;
    std::size_t total = 0;
    for (const auto* plan : plans)
        total += plan->w->byteSize();
    const std::size_t target = std::max(minimumBytes, total / (threads * chunksPerThread) + 1);
    std::vector<RowChunk> chunks;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        const std::size_t rows = plans[p]->w->rows;
        const std::size_t perRow = std::max<std::size_t>(plans[p]->bytesPerRow(), 1);
        // Multiples of four keep the kernels' row steps whole; sixteen rows at least, or a long
        // row's chunk is over before its call has paid for itself.
        const std::size_t step = std::max<std::size_t>(16, (target / perRow + 3) / 4 * 4);
        for (std::size_t r = 0; r < rows; r += step)
            chunks.push_back({p, r, std::min(rows, r + step)});
    }
    constexpr std::size_t kept = 32;
    if (known.size() == kept)
        known.erase(known.begin());
    known.emplace_back(std::move(key), std::move(chunks));
    return known.back().second;
}
}  // namespace

void WeightMatrix::readRow(std::size_t row, float* out) const
{
    if (quantized())
        Kernels::Internal::dequantizeRowPortable(*this, row, out);
    else
        std::copy(dense + row * cols, dense + (row + 1) * cols, out);
}

void WeightMatrix::tile(const std::byte* bytes, std::size_t rows, std::size_t cols, std::uint32_t* out)
{
    WeightMatrix layout;
    layout.rows = rows;
    layout.cols = cols;
    layout.bits = 4;
    layout.tiled = true;
    const std::size_t words = layout.wordsPerRow();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t word = 0; word < words; word += tileRunWords)
            std::memcpy(out + layout.wordOffset(r, word), bytes + (r * words + word) * 4, tileRunWords * 4);
}

std::size_t WeightMatrix::byteSize() const
{
    if (!quantized())
        return rows * cols * sizeof(float);
    return rows * (wordsPerRow() * sizeof(std::uint32_t) + 2 * groupsPerRow() * scaleBytes());
}

#if PELLORA_X86
namespace {

// A feature bit of CPUID, for the features clang 14's __builtin_cpu_supports has no name for.
enum class CpuidRegister { eax, ecx };
bool cpuidBit(unsigned leaf, unsigned subleaf, CpuidRegister reg, unsigned bit)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d))
        return false;
    return ((reg == CpuidRegister::eax ? a : c) >> bit & 1u) != 0;
}

}  // namespace
#endif

namespace Kernels {

bool avx2Available()
{
#if PELLORA_X86
    // Every processor with AVX2 converts halves (F16C: leaf 1, ECX bit 29), which the kernels
    // read scales with.
    static const bool available
        = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpuidBit(1, 0, CpuidRegister::ecx, 29);
    return available;
#else
    return false;
#endif
}

bool avx512Available()
{
#if PELLORA_X86
    static const bool available = avx2Available() && __builtin_cpu_supports("avx512f")
        && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
    return available;
#else
    return false;
#endif
}

bool avxVnniAvailable()
{
#if PELLORA_X86
    // leaf 7, sub-leaf 1, EAX bit 4
    static const bool available = avx2Available() && cpuidBit(7, 1, CpuidRegister::eax, 4);
    return available;
#else
    return false;
#endif
}

namespace {

#if PELLORA_X86 && defined(__OPTIMIZE__)
constexpr bool vectorBuild = true;
#else
constexpr bool vectorBuild = false;
#endif

// The portable path: the reference kernels, and no vector layouts.
constexpr PathKernels portableKernels{
    .path = Path::portable,
    .dot = Internal::dotPortable,
    .sumOf = Internal::sumOfPortable,
    .addScaled = Internal::addScaledPortable,
    .attendStretch = {{{1, Internal::attendStretchPortable},
                       {1, Internal::attendStretchPortable},
                       {1, Internal::attendStretchPortable}}},
    .attendPrompt = {{{1, Internal::attendPromptPortable}, {1, Internal::attendPromptPortable}}},
    .floatTile = Internal::floatTilePortable,
    .quantizePromptToken = PromptInput::quantizeToken,
    .unpackPromptTile = Internal::unpackPromptTile,
    .promptTile = Internal::promptTilePortable,
    .unpackPromptValues = nullptr,
    .promptValuesTile = nullptr,
    .permuteNarrowInput = nullptr,
    .narrowRows = nullptr,
    .quantizeDecodeInput = nullptr,
    .integerRows = nullptr,
    .quantizeVnniInput = nullptr,
    .vnniRows = nullptr,
};

#if PELLORA_X86
// AVX2 with FMA: eight-lane attention for head sizes of whole vectors (four-input steps in the
// prompt's), byte products with vpmaddubsw.
constexpr PathKernels avx2Kernels{
    .path = Path::avx2,
    .dot = Internal::dotAvx2,
    .sumOf = Internal::sumOfAvx2,
    .addScaled = Internal::addScaledAvx2,
    .attendStretch
    = {{{8, Internal::attendStretchAvx2}, {1, Internal::attendStretchPortable}, {1, Internal::attendStretchPortable}}},
    .attendPrompt = {{{4, Internal::attendPromptAvx2}, {1, Internal::attendPromptPortable}}},
    .floatTile = Internal::floatTileAvx2,
    .quantizePromptToken = Internal::quantizePromptTokenAvx2,
    .unpackPromptTile = Internal::unpackPromptTileAvx2,
    .promptTile = Internal::promptTileAvx2,
    .unpackPromptValues = Internal::unpackPromptValuesAvx2,
    .promptValuesTile = Internal::promptValuesTileAvx2,
    .permuteNarrowInput = Internal::permuteNarrowInput,
    .narrowRows = Internal::narrowRowsAvx2,
    .quantizeDecodeInput = Internal::quantizeDecodeInputAvx2,
    .integerRows = Internal::integerRowsAvx2,
    .quantizeVnniInput = nullptr,
    .vnniRows = nullptr,
};

// The AVX2 path with the byte products of AVX-VNNI.
constexpr PathKernels avxVnniKernels = [] {
    PathKernels kernels = avx2Kernels;
    kernels.path = Path::avxVnni;
    kernels.promptTile = Internal::promptTileAvxVnni;
    kernels.unpackPromptValues = nullptr;  // vpdpbusd takes a digit in one instruction
    kernels.promptValuesTile = nullptr;
    kernels.quantizeVnniInput = Internal::quantizeVnniInputAvx2;
    kernels.vnniRows = Internal::vnniRowsAvxVnni;
    return kernels;
}();

// Sixteen lanes where the head size and the kernels allow, AVX2 where only eight do.
constexpr PathKernels avx512Kernels = [] {
    PathKernels kernels = avx2Kernels;
    kernels.path = Path::avx512;
    kernels.attendStretch = {
        {{16, Internal::attendStretchAvx512}, {8, Internal::attendStretchAvx2}, {1, Internal::attendStretchPortable}}};
    kernels.attendPrompt = {{{4, Internal::attendPromptAvx512}, {1, Internal::attendPromptPortable}}};
    kernels.floatTile = Internal::floatTileAvx512;
    kernels.quantizePromptToken = Internal::quantizePromptTokenAvx512;
    kernels.unpackPromptTile = Internal::unpackPromptTileAvx512;
    kernels.promptTile = Internal::promptTileAvx512;
    kernels.unpackPromptValues = nullptr;
    kernels.promptValuesTile = nullptr;
    kernels.quantizeVnniInput = Internal::quantizeVnniInputAvx512;
    kernels.vnniRows = Internal::vnniRowsAvx512;
    return kernels;
}();
#endif

const PathKernels& kernelsOf(Path path)
{
    switch (path) {
#if PELLORA_X86
    case Path::avx2: return avx2Kernels;
    case Path::avxVnni: return avxVnniKernels;
    case Path::avx512: return avx512Kernels;
#endif
    default: return portableKernels;
    }
}

bool runs(Path path)
{
    const auto paths = availablePaths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The widest path this build runs on this processor until a path is forced.
std::atomic<const PathKernels*>& activeTable()
{
    static std::atomic<const PathKernels*> table{&kernelsOf(availablePaths().back())};
    return table;
}

}  // namespace

std::vector<Path> Internal::runnablePaths(const Capabilities& capabilities)
{
    std::vector<Path> paths = {Path::portable};
    if (!capabilities.vectorBuild || !capabilities.avx2)
        return paths;
    paths.push_back(Path::avx2);
    if (capabilities.avxVnni)
        paths.push_back(Path::avxVnni);
    if (capabilities.avx512)
        paths.push_back(Path::avx512);
    return paths;
}

const PathKernels& Internal::activeKernels()
{
    return *activeTable().load(std::memory_order_acquire);
}

std::vector<Path> availablePaths()
{
    return Internal::runnablePaths({.vectorBuild = vectorBuild,
                                    .avx2 = avx2Available(),
                                    .avxVnni = avxVnniAvailable(),
                                    .avx512 = avx512Available()});
}

Path activePath()
{
    return Internal::activeKernels().path;
}

void forcePath(std::optional<Path> path)
{
    if (path && !runs(*path)) {
        const std::string name(rawName(*path));
        throw std::invalid_argument(vectorBuild ? "this processor cannot run the " + name + " path"
                                                : "this build runs the portable path only, not the " + name
                                            + " path: the vector kernels need an optimised x86-64 build");
    }
    activeTable().store(&kernelsOf(path ? *path : availablePaths().back()), std::memory_order_release);
}

void matvec(const WeightMatrix& w, const float* x, float* y, ThreadPool& pool)
{
    matvecs({Product{.weight = &w, .x = x, .y = y}}, pool);
}

void matvecs(std::initializer_list<Product> products, ThreadPool& pool)
{
    const PathKernels& kernels = Internal::activeKernels();
    std::vector<ProductPlan> plans;
    plans.reserve(products.size());
    for (const auto& product : products)
        plans.push_back(ProductPlan::make(product.weight, kernels));
    std::vector<const ProductPlan*> order;
    for (const auto& plan : plans)
        order.push_back(&plan);
    const auto& chunks = splitRows(order, pool.size());
    auto outputs = std::data(products);
    const std::uint64_t job = nextJob();
    pool.parallelFor(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> values;
        for (std::size_t c = begin; c < end; ++c) {
            const RowChunk& chunk = chunks[c];
            const Product& product = outputs[chunk.product];
            const ProductPlan& plan = plans[chunk.product];
            const PreparedInput& input = plan.input(job, product);
            float* y = product.y + chunk.begin;
            if (!product.bias && !product.accumulate) {
                plan.rows(input, y, chunk.begin, chunk.end);
                continue;
            }
            const std::size_t count = chunk.end - chunk.begin;
            values.resize(count);
            plan.rows(input, values.data(), chunk.begin, chunk.end);
            const float* bias = product.bias ? product.bias + chunk.begin : nullptr;
            for (std::size_t i = 0; i < count; ++i)
                y[i] = (product.accumulate ? y[i] : 0.f) + values[i] + (bias ? bias[i] : 0.f);
        }
    });
}

void gatedMatvec(const WeightMatrix& gate, const WeightMatrix& up, const float* x, float* out, ThreadPool& pool,
                 const float* norm, float normEps)
{
    const PathKernels& kernels = Internal::activeKernels();
    const ProductPlan plans[2] = {ProductPlan::make(&gate, kernels), ProductPlan::make(&up, kernels)};
    const Product inputs[2] = {{.weight = &gate, .x = x, .y = out, .norm = norm, .normEps = normEps},
                               {.weight = &up, .x = x, .y = out, .norm = norm, .normEps = normEps}};
    const auto& chunks = splitRows({&plans[0]}, pool.size());
    const std::uint64_t job = nextJob();
    pool.parallelFor(chunks.size(), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> upValues;
        for (std::size_t c = begin; c < end; ++c) {
            const RowChunk& chunk = chunks[c];
            upValues.resize(chunk.end - chunk.begin);
            plans[0].rows(plans[0].input(job, inputs[0]), out + chunk.begin, chunk.begin, chunk.end);
            plans[1].rows(plans[1].input(job, inputs[1]), upValues.data(), chunk.begin, chunk.end);
            for (std::size_t r = chunk.begin; r < chunk.end; ++r) {
                const float g = out[r];
                out[r] = silu(g) * upValues[r - chunk.begin];
            }
        }
    });
}

namespace {

// How a product's tiles are shared out: tiles of 16 rows, and with few tiles (the key and value
// projections) the tokens split as well, so that every thread has work.
struct TileParts {
    std::size_t tiles;
    std::size_t parts;    // token runs per tile
    std::size_t perPart;  // tokens per run

    TileParts(std::size_t rows, std::size_t n, std::size_t threads)
    {
        constexpr std::size_t tileRows = 16;
        constexpr std::size_t tasksPerThread = 4;
        constexpr std::size_t shortestPart = 24;  // tokens
        tiles = (rows + tileRows - 1) / tileRows;
        const std::size_t wanted = tasksPerThread * threads;
        parts = 1;
        if (tiles < wanted)
            parts
                = std::clamp<std::size_t>((wanted + tiles - 1) / tiles, 1, std::max<std::size_t>(1, n / shortestPart));
        perPart = (n + parts - 1) / parts;
    }
};

// Float weights: tiles of 16 rows against runs of tokens, a block of tokens at a time, so that the
// tile and the block's inputs both stay in the second-level cache.
void floatMatmul(const WeightMatrix& w, const float* x, std::size_t n, float* y, ThreadPool& pool)
{
    constexpr std::size_t tileRows = 16;
    constexpr std::size_t tokenBlock = 48;
    const TileParts split(w.rows, n, pool.size());
    const Internal::FloatTileKernel kernel = Internal::activeKernels().floatTile;
    pool.parallelFor(split.tiles * split.parts, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t r0 = task / split.parts * tileRows;
            const std::size_t first = task % split.parts * split.perPart;
            const std::size_t last = std::min(n, first + split.perPart);
            const std::size_t count = std::min(tileRows, w.rows - r0);
            const float* rows[tileRows];
            for (std::size_t i = 0; i < count; ++i)
                rows[i] = w.dense + (r0 + i) * w.cols;
            for (std::size_t t = first; t < last; t += tokenBlock) {
                const std::size_t tokens = std::min(tokenBlock, last - t);
                const float* xt = x + t * w.cols;
                kernel(rows, count, xt, tokens, w.cols, w.rows, y + t * w.rows + r0);
            }
        }
    });
}

// A band of tiles that a thread keeps unpacked while it works through the band's token runs:
// each run of tokens is read from cache once for all of them.
struct PromptBandScratch {
    static constexpr std::size_t largestBand = 8;  // tiles
    std::uint64_t job = 0;
    std::size_t band = 0;
    std::size_t count = 0;
    MemoryBuffer<std::uint8_t> codes;
    MemoryBuffer<float> scales;
    MemoryBuffer<float> biases;
    MemoryBuffer<float> values;
    Internal::PromptTile unpacked[largestBand];

    void prepare(const WeightMatrix& w, std::uint64_t forJob, std::size_t index, std::size_t bandTiles,
                 const PathKernels& kernels)
    {
        if (job == forJob && band == index)
            return;
        using Internal::PromptTile;
        const std::size_t codeCount = PromptTile::codeCount(w.cols);
        const std::size_t scaleCount = PromptTile::scaleCount(w.cols, static_cast<std::size_t>(w.groupSize));
        const std::size_t tiles = (w.rows + PromptTile::rows - 1) / PromptTile::rows;
        count = std::min(bandTiles, tiles - index * bandTiles);
        codes.reserveScratch(count * codeCount);
        scales.reserveScratch(count * scaleCount);
        biases.reserveScratch(count * scaleCount);
        const std::size_t valueCount = kernels.unpackPromptValues ? PromptTile::valueCount(w.cols) : 0;
        values.reserveScratch(count * valueCount);
        for (std::size_t k = 0; k < count; ++k) {
            Internal::PromptTile& tile = unpacked[k];
            tile.codes = codes.data() + k * codeCount;
            tile.scales = scales.data() + k * scaleCount;
            tile.biases = biases.data() + k * scaleCount;
            tile.values = valueCount ? values.data() + k * valueCount : nullptr;
            kernels.unpackPromptTile(w, (index * bandTiles + k) * PromptTile::rows, tile);
            if (valueCount)
                kernels.unpackPromptValues(tile);
        }
        job = forJob;
        band = index;
    }
};

// This thread's unpacked band, whichever quantised product it last served.
PromptBandScratch& bandScratch()
{
    thread_local PromptBandScratch scratch;
    return scratch;
}

// Quantised weights: bands of up to eight tiles of 16 rows, each tile unpacked once, and per
// band the tokens in runs whose rounded inputs stay in the second-level cache while every tile
// of the band multiplies them (read from the third-level cache once per tile, a step's inputs
// would be what eight threads wait on). With few bands (the key and value projections) the
// tokens are split between tasks as well, so that every thread has work; each task unpacks its
// band again.
struct IntegerMatmulPlan {
    const PathKernels* kernels;
    bool inFloat;
    std::size_t n;
    std::size_t bandTiles;
    std::size_t bands;
    std::size_t parts;
    std::size_t perPart;
    std::size_t run;

    IntegerMatmulPlan(const WeightMatrix& w, const PromptInput& x, ThreadPool& pool)
        : kernels(&Internal::activeKernels()), inFloat(kernels->promptValuesTile != nullptr), n(x.count())
    {
        using Internal::PromptTile;
        constexpr std::size_t group = PromptInput::tokenGroup;
        constexpr std::size_t bandBytes = 384 * 1024;  // unpacked tiles of a band
        constexpr std::size_t runBytes = 128 * 1024;   // rounded inputs of a run
        constexpr std::size_t tasksPerThread = 4;
        constexpr std::size_t shortestPart = 32;  // tokens
        const std::size_t tiles = (w.rows + PromptTile::rows - 1) / PromptTile::rows;
        const std::size_t wanted = tasksPerThread * pool.size();
        const std::size_t tileBytes
            = PromptTile::codeCount(w.cols) + (inFloat ? PromptTile::valueCount(w.cols) * sizeof(float) : 0);
        // as many tiles per band as fit; with few bands the tokens are split instead, which reads
        // the weights once more per part but the inputs no more often
        bandTiles = std::clamp<std::size_t>(bandBytes / tileBytes, 1, PromptBandScratch::largestBand);
        bands = (tiles + bandTiles - 1) / bandTiles;
        parts = bands < wanted
            ? std::clamp<std::size_t>((wanted + bands - 1) / bands, 1, std::max<std::size_t>(1, n / shortestPart))
            : 1;
        // whole token groups per part and run, so that the kernels take the widest runs
        perPart = ((n + parts - 1) / parts + group - 1) / group * group;
        // float inputs in runs of whole steps of the values kernel
        run = inFloat ? std::max<std::size_t>(Internal::promptValuesTokens,
                                              runBytes / (sizeof(float) * w.cols) / Internal::promptValuesTokens
                                                  * Internal::promptValuesTokens)
                      : std::max<std::size_t>(group, runBytes / (PromptInput::digitCount * w.cols) / group * group);
        if (!inFloat)
            x.quantize(pool);
    }

    std::size_t bandRows() const { return bandTiles * Internal::PromptTile::rows; }

    // Tokens [first, last) of band `band` into y (tokens `stride` floats apart), whose first row
    // is the band's.
    void multiplyBand(const WeightMatrix& w, const PromptInput& x, std::uint64_t job, std::size_t band,
                      std::size_t first, std::size_t last, PromptBandScratch& scratch, float* y,
                      std::size_t stride) const
    {
        scratch.prepare(w, job, band, bandTiles, *kernels);
        for (std::size_t t = first; t < last; t += run)
            for (std::size_t k = 0; k < scratch.count; ++k) {
                float* out = y + k * Internal::PromptTile::rows;
                if (inFloat)
                    kernels->promptValuesTile(scratch.unpacked[k], x.floats(), t, std::min(last, t + run), out, stride);
                else
                    kernels->promptTile(scratch.unpacked[k], x, t, std::min(last, t + run), out, stride);
            }
    }

    // Runs body(band, first, last) for every task with tokens.
    template <typename Body>
    void forEachTask(ThreadPool& pool, const Body& body) const
    {
        pool.parallelFor(bands * parts, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t first = task % parts * perPart;
                if (first < n)
                    body(task / parts, first, std::min(n, first + perPart));
            }
        });
    }
};

void integerMatmul(const WeightMatrix& w, const PromptInput& x, float* y, ThreadPool& pool)
{
    const IntegerMatmulPlan plan(w, x, pool);
    const std::uint64_t job = nextJob();
    plan.forEachTask(pool, [&](std::size_t band, std::size_t first, std::size_t last) {
        plan.multiplyBand(w, x, job, band, first, last, bandScratch(), y + band * plan.bandRows(), w.rows);
    });
}

// The gated product of two quantised matrices of one shape: per task the gate's band goes into
// a buffer of the task's own, the up projection's into y, and the two are combined there while
// both are still in cache; the products are those integerMatmul gives each.
void gatedIntegerMatmul(const WeightMatrix& gate, const WeightMatrix& up, const PromptInput& x, float* y,
                        ThreadPool& pool)
{
    const IntegerMatmulPlan plan(gate, x, pool);
    const std::uint64_t gateJob = nextJob();
    const std::uint64_t upJob = nextJob();
    const std::size_t bandRows = plan.bandRows();
    plan.forEachTask(pool, [&](std::size_t band, std::size_t first, std::size_t last) {
        PromptBandScratch& scratch = bandScratch();
        thread_local MemoryBuffer<float> gated;
        gated.reserveScratch(plan.n * bandRows);
        plan.multiplyBand(gate, x, gateJob, band, first, last, scratch, gated.data(), bandRows);
        float* out = y + band * bandRows;
        plan.multiplyBand(up, x, upJob, band, first, last, scratch, out, up.rows);
        const std::size_t rows = std::min(bandRows, up.rows - band * bandRows);
        for (std::size_t t = first; t < last; ++t)
            for (std::size_t r = 0; r < rows; ++r)
                out[t * up.rows + r] = silu(gated[t * bandRows + r]) * out[t * up.rows + r];
    });
}

}  // namespace

void matmul(const WeightMatrix& w, const float* x, std::size_t n, float* y, ThreadPool& pool)
{
    const PromptInput input(x, n, w.cols);
    matmul(w, input, y, pool);
}

void matmul(const WeightMatrix& w, const PromptInput& x, float* y, ThreadPool& pool)
{
    if (x.count() == 1) {
        matvec(w, x.floats(), y, pool);
        return;
    }
    if (w.quantized()) {
        integerMatmul(w, x, y, pool);
        return;
    }
    floatMatmul(w, x.floats(), x.count(), y, pool);
}

void gatedMatmul(const WeightMatrix& gate, const WeightMatrix& up, const PromptInput& x, float* y, ThreadPool& pool)
{
    const bool sameLayout = gate.quantized() && up.quantized() && gate.rows == up.rows && gate.cols == up.cols
        && gate.bits == up.bits && gate.groupSize == up.groupSize && gate.tiled == up.tiled;
    if (x.count() > 1 && sameLayout) {
        gatedIntegerMatmul(gate, up, x, y, pool);
        return;
    }
    MemoryBuffer<float> gated(x.count() * gate.rows);
    matmul(gate, x, gated.data(), pool);
    matmul(up, x, y, pool);
    pool.parallelFor(x.count(), 8, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * up.rows; i < end * up.rows; ++i)
            y[i] = silu(gated[i]) * y[i];
    });
}

void addScaled(float alpha, const float* x, std::size_t n, float* y)
{
    Internal::activeKernels().addScaled(alpha, x, n, y);
}

void attendStretch(const float* queries, std::size_t heads, const float* keys, const float* values, std::size_t stride,
                   std::size_t first, std::size_t last, std::size_t dim, float scale, float* maxima, float* totals,
                   float* outputs, float* scores)
{
    const auto kernel = Internal::forHeadSize(Internal::activeKernels().attendStretch, dim);
    kernel(queries, heads, keys, values, stride, first, last, dim, scale, maxima, totals, outputs, scores);
}

std::size_t attendPromptScratch(std::size_t rows, std::size_t dim)
{
    // rows rounded up to the widest vector
    return (2 * dim + Internal::promptKeyBlock + 2) * ((rows + 15) / 16 * 16);
}

void attendPrompt(const float* queries, std::size_t queryStride, std::size_t tokens, std::size_t group,
                  const float* keys, const float* values, std::size_t stride, std::size_t visible, std::size_t dim,
                  float scale, float* outputs, std::size_t outputStride, float* scratch)
{
    const auto kernel = Internal::forHeadSize(Internal::activeKernels().attendPrompt, dim);
    kernel(queries, queryStride, tokens, group, keys, values, stride, visible, dim, scale, outputs, outputStride,
           scratch);
}

void rmsNorm(const float* x, const float* weight, std::size_t size, float eps, float* out)
{
    Internal::rmsNormPortable(x, weight, size, eps, out);
}

}  // namespace Kernels
}  // namespace pellora
