#include "inference/engine/Model.h"

#include "inference/engine/GenerationError.h"
#include "inference/engine/HalfFloat.h"
#include "inference/engine/Kernels.h"
#include "inference/engine/ModelLoadError.h"
#include "inference/engine/ThreadPool.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Error.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace pellora {

namespace {

std::string layerPrefix(std::size_t layer)
{
    return "model.layers." + std::to_string(layer) + ".";
}

[[noreturn]] void badShape(const std::string& name)
{
    throw ModelLoadError(ModelLoadError::Case::invalidWeights,
                         QString::fromStdString(name + " has an unexpected shape or dtype"));
}

}  // namespace

Model::~Model() = default;

std::unique_ptr<Model> Model::load(const std::filesystem::path& folder, std::stop_token stop)
{
    std::unique_ptr<Model> model(new Model());
    model->build(folder, stop);
    return model;
}

const float* Model::floats(const TensorView& view, std::size_t expected, const std::string& name)
{
    if (view.elementCount() != expected)
        badShape(name);
    switch (view.dtype) {
    case TensorDType::f32:
        if (reinterpret_cast<std::uintptr_t>(view.data) % alignof(float) == 0) {
            readInPlace_.push_back(&view);
            return reinterpret_cast<const float*>(view.data);
        }
        break;
    case TensorDType::f16:
    case TensorDType::bf16: break;
    default: badShape(name);
    }
    MemoryBuffer<float> buffer(expected);
    for (std::size_t i = 0; i < expected; ++i) {
        if (view.dtype == TensorDType::f32) {
            std::memcpy(&buffer[i], view.data + 4 * i, 4);
            continue;
        }
        std::uint16_t raw;
        std::memcpy(&raw, view.data + 2 * i, 2);
        buffer[i] = view.dtype == TensorDType::f16 ? halfToFloat(raw) : bfloat16ToFloat(raw);
    }
    owned_.push_back(std::move(buffer));
    weights_.release(view);
    return owned_.back().data();
}

void Model::releaseOwned(const float* converted)
{
    if (!owned_.empty() && owned_.back().data() == converted)
        owned_.pop_back();
}

const float* Model::optionalVector(const std::string& name, std::size_t size)
{
    const auto* view = weights_.find(name);
    return view ? floats(*view, size, name) : nullptr;
}

WeightMatrix Model::linear(const std::string& prefix, std::size_t rows, std::size_t cols)
{
    const std::string weightName = prefix + ".weight";
    const auto& weight = weights_.require(weightName);
    WeightMatrix matrix;
    matrix.rows = rows;
    matrix.cols = cols;
    const auto* scales = weights_.find(prefix + ".scales");
    if (!scales) {
        if (weight.shape.size() != 2 || static_cast<std::size_t>(weight.shape[0]) != rows
            || static_cast<std::size_t>(weight.shape[1]) != cols)
            badShape(weightName);
        matrix.dense = floats(weight, rows * cols, weightName);
        return matrix;
    }
    const auto& biases = weights_.require(prefix + ".biases");
    if (weight.dtype != TensorDType::u32 || weight.shape.size() != 2 || scales->shape.size() != 2
        || static_cast<std::size_t>(weight.shape[0]) != rows || static_cast<std::size_t>(scales->shape[0]) != rows
        || scales->shape[1] <= 0 || weight.shape[1] <= 0)
        badShape(weightName);
    const std::size_t words = static_cast<std::size_t>(weight.shape[1]);
    const std::size_t groups = static_cast<std::size_t>(scales->shape[1]);
    // Bits and group size follow from the shapes, which also covers per-layer overrides.
    if ((words * 32) % cols != 0 || cols % groups != 0)
        badShape(weightName);
    matrix.bits = static_cast<int>(words * 32 / cols);
    matrix.groupSize = static_cast<int>(cols / groups);
    if (!WeightMatrix::supportsBits(matrix.bits) || !WeightMatrix::supportsGroupSize(matrix.groupSize))
        badShape(weightName);
    if (WeightMatrix::canTile(rows, cols, matrix.bits)) {
        auto* tiles = arena_.allocate<std::uint32_t>(rows * words);
        WeightMatrix::tile(weight.data, rows, cols, tiles);
        matrix.packed = tiles;
        matrix.tiled = true;
        weights_.release(weight);
    } else if (reinterpret_cast<std::uintptr_t>(weight.data) % alignof(std::uint32_t) == 0) {
        matrix.packed = reinterpret_cast<const std::uint32_t*>(weight.data);
        readInPlace_.push_back(&weight);
    } else {
        auto* copy = arena_.allocate<std::uint32_t>(rows * words);
        std::memcpy(copy, weight.data, rows * words * 4);
        matrix.packed = copy;
        weights_.release(weight);
    }
    // Row by row, the scales, then the biases, in the file's 16-bit format when both have the
    // same one; otherwise as floats.
    const bool halves
        = scales->dtype == biases.dtype && (scales->dtype == TensorDType::f16 || scales->dtype == TensorDType::bf16);
    if (halves) {
        if (scales->elementCount() != rows * groups || biases.elementCount() != rows * groups)
            badShape(prefix + ".scales");
        auto* interleaved = arena_.allocate<std::uint16_t>(2 * rows * groups);
        const std::size_t rowBytes = groups * sizeof(std::uint16_t);
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(interleaved + 2 * r * groups, scales->data + r * rowBytes, rowBytes);
            std::memcpy(interleaved + (2 * r + 1) * groups, biases.data + r * rowBytes, rowBytes);
        }
        weights_.release(*scales);
        weights_.release(biases);
        matrix.scaleType
            = scales->dtype == TensorDType::f16 ? WeightMatrix::ScaleType::f16 : WeightMatrix::ScaleType::bf16;
        matrix.scales = interleaved;
        matrix.biases = interleaved + groups;
    } else {
        const float* scaleValues = floats(*scales, rows * groups, prefix + ".scales");
        const float* biasValues = floats(biases, rows * groups, prefix + ".biases");
        auto* interleaved = arena_.allocate<float>(2 * rows * groups);
        for (std::size_t r = 0; r < rows; ++r) {
            std::memcpy(interleaved + 2 * r * groups, scaleValues + r * groups, groups * sizeof(float));
            std::memcpy(interleaved + (2 * r + 1) * groups, biasValues + r * groups, groups * sizeof(float));
        }
        releaseOwned(biasValues);
        releaseOwned(scaleValues);
        std::erase(readInPlace_, scales);
        std::erase(readInPlace_, &biases);
        matrix.scales = interleaved;
        matrix.biases = interleaved + groups;
    }
    matrix.scaleStride = 2 * groups;
    return matrix;
}

void Model::build(const std::filesystem::path& folder, std::stop_token stop)
{
    config_ = ModelConfig::read(folder);
    weights_ = ModelWeights::open(folder);
    const auto& c = config_;
    const std::size_t hidden = c.hiddenSize;
    const std::size_t qSize = static_cast<std::size_t>(c.headCount) * c.headDim;
    const std::size_t kvSize = static_cast<std::size_t>(c.kvHeadCount) * c.headDim;
    const std::size_t inter = c.intermediateSize;

    // Nothing is sized from the configuration before the weights confirm it: every layer it names
    // has its tensors, so a config.json that claims millions of layers fails here, at once.
    constexpr std::size_t tensorsPerLayer = 9;  // four attention and three MLP projections, two norms
    if (static_cast<std::size_t>(c.layerCount) > weights_.tensorCount() / tensorsPerLayer)
        throw ModelLoadError(ModelLoadError::Case::invalidConfig,
                             QStringLiteral("num_hidden_layers %1 is more than the weights hold").arg(c.layerCount));
    weights_.require(layerPrefix(static_cast<std::size_t>(c.layerCount) - 1) + "input_layernorm.weight");

    const auto& embed = weights_.require("model.embed_tokens.weight");
    if (embed.shape.size() != 2 || embed.shape[0] <= 0)
        badShape("model.embed_tokens.weight");
    const std::size_t vocab = static_cast<std::size_t>(embed.shape[0]);
    embedding_ = linear("model.embed_tokens", vocab, hidden);
    for (const auto id : c.eosTokenIds)
        if (static_cast<std::size_t>(id) >= vocab)
            throw ModelLoadError(ModelLoadError::Case::invalidConfig,
                                 QStringLiteral("eos_token_id %1 is outside the embedding").arg(id));
    if (c.tieWordEmbeddings) {
        lmHead_ = embedding_;
    } else {
        const auto& head = weights_.require("lm_head.weight");
        if (head.shape.size() != 2 || head.shape[0] <= 0)
            badShape("lm_head.weight");
        lmHead_ = linear("lm_head", static_cast<std::size_t>(head.shape[0]), hidden);
    }
    finalNorm_ = floats(weights_.require("model.norm.weight"), hidden, "model.norm.weight");

    layers_.resize(c.layerCount);
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        checkCancellation(stop);
        const std::string p = layerPrefix(i);
        Layer& layer = layers_[i];
        layer.q = linear(p + "self_attn.q_proj", qSize, hidden);
        layer.k = linear(p + "self_attn.k_proj", kvSize, hidden);
        layer.v = linear(p + "self_attn.v_proj", kvSize, hidden);
        layer.o = linear(p + "self_attn.o_proj", hidden, qSize);
        layer.gate = linear(p + "mlp.gate_proj", inter, hidden);
        layer.up = linear(p + "mlp.up_proj", inter, hidden);
        layer.down = linear(p + "mlp.down_proj", hidden, inter);
        layer.qBias = optionalVector(p + "self_attn.q_proj.bias", qSize);
        layer.kBias = optionalVector(p + "self_attn.k_proj.bias", kvSize);
        layer.vBias = optionalVector(p + "self_attn.v_proj.bias", kvSize);
        layer.oBias = optionalVector(p + "self_attn.o_proj.bias", hidden);
        if (c.family == ModelFamily::qwen2 && (!layer.qBias || !layer.kBias || !layer.vBias))
            throw ModelLoadError(ModelLoadError::Case::missingTensor,
                                 QString::fromStdString(p + "self_attn q/k/v bias"));
        if (c.family == ModelFamily::qwen3) {
            layer.qNorm
                = floats(weights_.require(p + "self_attn.q_norm.weight"), c.headDim, p + "self_attn.q_norm.weight");
            layer.kNorm
                = floats(weights_.require(p + "self_attn.k_norm.weight"), c.headDim, p + "self_attn.k_norm.weight");
        }
        layer.inputNorm = floats(weights_.require(p + "input_layernorm.weight"), hidden, p + "input_layernorm.weight");
        layer.postAttentionNorm = floats(weights_.require(p + "post_attention_layernorm.weight"), hidden,
                                         p + "post_attention_layernorm.weight");
    }

    const std::size_t half = c.headDim / 2;
    inverseFrequencies_.resize(half);
    const auto& scaling = c.ropeScaling;
    for (std::size_t i = 0; i < half; ++i) {
        double frequency = 1.0 / std::pow(c.ropeTheta, 2.0 * i / c.headDim);
        if (scaling.kind == ModelConfig::RopeScaling::Kind::linear) {
            frequency /= scaling.factor;
        } else if (scaling.kind == ModelConfig::RopeScaling::Kind::llama3) {
            const double wavelength = 2.0 * std::numbers::pi / frequency;
            const double lowWavelength = scaling.originalMaxPositionEmbeddings / scaling.lowFreqFactor;
            const double highWavelength = scaling.originalMaxPositionEmbeddings / scaling.highFreqFactor;
            if (wavelength > lowWavelength) {
                frequency /= scaling.factor;
            } else if (wavelength >= highWavelength) {
                const double smooth = (scaling.originalMaxPositionEmbeddings / wavelength - scaling.lowFreqFactor)
                    / (scaling.highFreqFactor - scaling.lowFreqFactor);
                frequency = (1.0 - smooth) * frequency / scaling.factor + smooth * frequency;
            }
        }
        inverseFrequencies_[i] = frequency;
    }
    // What is left mapped of the files is what the model reads in place: the pages at the edges
    // of copied tensors and those of tensors the model does not use go back too.
    weights_.releaseAllBut(readInPlace_);
    readInPlace_.clear();
    arena_.trim();
    // A prompt step's MLP runs a stretch of tokens at a time, whose intermediate-wide buffer
    // (the largest of a step; the gate and up products share it) stays within about 1% of the
    // weights; a stretch of 128 tokens or more still multiplies each unpacked weight tile with
    // enough tokens to pay for unpacking it.
    const std::size_t mlpBytesPerToken = inter * sizeof(float);
    mlpStretch_ = std::clamp<std::size_t>(
        std::bit_floor(std::max<std::size_t>(1, weightBytesPerToken() / 100 / mlpBytesPerToken)), 128, 512);
    pool_ = std::make_shared<ThreadPool>();
}

std::size_t Model::weightBytesPerToken() const
{
    std::size_t total = lmHead_.byteSize();
    for (const auto& layer : layers_)
        for (const WeightMatrix* m : {&layer.q, &layer.k, &layer.v, &layer.o, &layer.gate, &layer.up, &layer.down})
            total += m->byteSize();
    return total;
}

void Model::setThreadPool(std::shared_ptr<ThreadPool> pool)
{
    pool_ = std::move(pool);
}

KeyValueCache Model::makeCache() const
{
    return KeyValueCache(layers_.size(), config_.kvHeadCount, config_.headDim);
}

Model::RopeTable Model::ropeTable(std::size_t count, std::size_t position0) const
{
    const std::size_t half = config_.headDim / 2;
    RopeTable table{std::vector<float>(count * half), std::vector<float>(count * half)};
    for (std::size_t t = 0; t < count; ++t) {
        const double position = static_cast<double>(position0 + t);
        for (std::size_t i = 0; i < half; ++i) {
            const double angle = position * inverseFrequencies_[i];
            table.cosines[t * half + i] = static_cast<float>(std::cos(angle));
            table.sines[t * half + i] = static_cast<float>(std::sin(angle));
        }
    }
    return table;
}

void Model::prepareHeads(float* vectors, std::size_t heads, const float* norm, const RopeTable& table,
                         std::size_t token) const
{
    const std::size_t dim = config_.headDim;
    const std::size_t half = dim / 2;
    const float eps = static_cast<float>(config_.rmsNormEps);
    const float* cosines = table.cosines.data() + token * half;
    const float* sines = table.sines.data() + token * half;
    for (std::size_t h = 0; h < heads; ++h) {
        float* v = vectors + h * dim;
        if (norm)
            Kernels::rmsNorm(v, norm, dim, eps, v);
        for (std::size_t i = 0; i < half; ++i) {
            const float a = v[i];
            const float b = v[i + half];
            v[i] = a * cosines[i] - b * sines[i];
            v[i + half] = b * cosines[i] + a * sines[i];
        }
    }
}

void Model::decodeAttention(std::size_t layer, const float* q, KeyValueCache& cache, float* out,
                            const DecodeStep& step) const
{
    const std::size_t heads = config_.headCount;
    const std::size_t kvHeads = config_.kvHeadCount;
    const std::size_t dim = config_.headDim;
    const std::size_t group = heads / kvHeads;
    const std::size_t position0 = cache.length();
    const float scale = 1.0f / std::sqrt(static_cast<float>(dim));

    // One task per KV head and stretch of positions: the query heads of a KV head share every key
    // and value they load. The positions are split into stretches (whose partial softmax results
    // are merged afterwards) to give every thread work: about one task per thread, as every
    // further stretch lengthens the merge, which the last task of a KV head does while the other
    // threads wait.
    const std::size_t visible = position0 + 1;
    constexpr std::size_t shortestStretch = 64;
    const std::size_t wanted = pool_->size();
    std::size_t stretches = 1;
    if (kvHeads < wanted)
        stretches = std::clamp<std::size_t>((wanted + kvHeads - 1) / kvHeads, 1,
                                            std::max<std::size_t>(1, visible / shortestStretch));
    const std::size_t stretch = (visible + stretches - 1) / stretches;
    // Per head and stretch: the running maximum, the sum of exponentials, the unnormalised output.
    const std::size_t partialSize = dim + 2;
    MemoryBuffer<float> partials(stretches > 1 ? heads * stretches * partialSize : 0);
    // Stretches finished per KV head: the task that finishes the last one merges them, so no
    // thread waits for a merge of all heads after the job.
    std::unique_ptr<std::atomic<std::size_t>[]> finished;
    if (stretches > 1) {
        finished = std::make_unique<std::atomic<std::size_t>[]>(kvHeads);
        for (std::size_t i = 0; i < kvHeads; ++i)
            finished[i].store(0, std::memory_order_relaxed);
    }
    auto merge = [&](std::size_t head0) {
        for (std::size_t j = 0; j < group; ++j) {
            const std::size_t head = head0 + j;
            const float* partial = partials.data() + head * stretches * partialSize;
            float maximum = -INFINITY;
            for (std::size_t s = 0; s < stretches; ++s)
                maximum = std::max(maximum, partial[s * partialSize]);
            float* o = out + head * dim;
            std::fill(o, o + dim, 0.f);
            float total = 0.f;
            for (std::size_t s = 0; s < stretches; ++s) {
                const float* p = partial + s * partialSize;
                if (p[1] == 0.f)  // a stretch past the visible positions
                    continue;
                const float weight = std::exp(p[0] - maximum);
                total += weight * p[1];
                Kernels::addScaled(weight, p + 2, dim, o);
            }
            const float inverse = 1.0f / total;
            for (std::size_t i = 0; i < dim; ++i)
                o[i] *= inverse;
        }
    };

    pool_->parallelFor(kvHeads * stretches, 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> scores;
        thread_local std::vector<float> sums;
        thread_local std::vector<float> accumulated;
        thread_local std::vector<float> rotated;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t kvHead = task / stretches;
            const std::size_t part = task % stretches;
            const std::size_t first = std::min(visible, part * stretch);
            const std::size_t last = std::min(visible, first + stretch);
            const std::size_t length = last - first;
            const std::size_t head0 = kvHead * group;
            // Each task rotates its own copy of the queries; the one whose stretch holds the new
            // position puts its key and value into the cache before reading them.
            rotated.assign(q + head0 * dim, q + (head0 + group) * dim);
            prepareHeads(rotated.data(), group, step.qNorm, *step.rotations, 0);
            if (first <= position0 && position0 < last) {
                float* key = cache.keys(layer, kvHead) + position0 * dim;
                std::copy(step.keys + kvHead * dim, step.keys + (kvHead + 1) * dim, key);
                prepareHeads(key, 1, step.kNorm, *step.rotations, 0);
                std::copy(step.values + kvHead * dim, step.values + (kvHead + 1) * dim,
                          cache.values(layer, kvHead) + position0 * dim);
            }
            scores.resize(group * std::max<std::size_t>(length, 1));
            sums.assign(2 * group, 0.f);
            float* maxima = sums.data();
            float* totals = sums.data() + group;
            std::fill(maxima, maxima + group, -INFINITY);  // an empty stretch weighs nothing in the merge
            // Accumulated here and written once: neighbouring tasks' results share cache lines.
            accumulated.assign(group * dim, 0.f);
            if (length > 0)
                Kernels::attendStretch(rotated.data(), group, cache.keys(layer, kvHead), cache.values(layer, kvHead),
                                       dim, first, last, dim, scale, maxima, totals, accumulated.data(), scores.data());
            for (std::size_t j = 0; j < group; ++j) {
                const float* o = accumulated.data() + j * dim;
                if (stretches > 1) {
                    float* partial = partials.data() + ((head0 + j) * stretches + part) * partialSize;
                    partial[0] = maxima[j];
                    partial[1] = totals[j];
                    std::copy(o, o + dim, partial + 2);
                } else {
                    float* target = out + (head0 + j) * dim;
                    const float inverse = 1.0f / totals[j];
                    for (std::size_t i = 0; i < dim; ++i)
                        target[i] = o[i] * inverse;
                }
            }
            if (stretches > 1 && finished[kvHead].fetch_add(1, std::memory_order_acq_rel) + 1 == stretches)
                merge(head0);
        }
    });
}

void Model::promptAttention(std::size_t layer, const float* q, std::size_t count, KeyValueCache& cache,
                            float* out) const
{
    const std::size_t heads = config_.headCount;
    const std::size_t kvHeads = config_.kvHeadCount;
    const std::size_t dim = config_.headDim;
    const std::size_t group = heads / kvHeads;
    const std::size_t position0 = cache.length();
    const float scale = 1.0f / std::sqrt(static_cast<float>(dim));
    // One task per block of tokens and KV head: the block's query heads read each key and value
    // once. Blocks as large as the kernel takes, unless that leaves threads without work; the
    // later blocks see more positions, so they go first.
    const std::size_t largest = std::max<std::size_t>(1, Kernels::promptQueryRows / group);
    const std::size_t wanted = 2 * pool_->size();
    const std::size_t perBlock = std::clamp<std::size_t>((count * kvHeads + wanted - 1) / wanted, 1, largest);
    const std::size_t blocks = (count + perBlock - 1) / perBlock;
    const std::size_t scratchSize = Kernels::attendPromptScratch(perBlock * group, dim);
    pool_->parallelFor(blocks * kvHeads, 1, [&](std::size_t begin, std::size_t end) {
        thread_local MemoryBuffer<float> scratch;
        scratch.reserveScratch(scratchSize);
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t first = (blocks - 1 - task / kvHeads) * perBlock;
            const std::size_t kvHead = task % kvHeads;
            const std::size_t offset = (first * heads + kvHead * group) * dim;
            Kernels::attendPrompt(q + offset, heads * dim, std::min(perBlock, count - first), group,
                                  cache.keys(layer, kvHead), cache.values(layer, kvHead), dim, position0 + first + 1,
                                  dim, scale, out + offset, heads * dim, scratch.data());
        }
    });
}

void Model::forward(const std::int32_t* tokens, std::size_t count, KeyValueCache& cache, float* logits,
                    bool allPositions) const
{
    if (count == 0)
        return;
    for (std::size_t t = 0; t < count; ++t)
        if (tokens[t] < 0 || static_cast<std::size_t>(tokens[t]) >= embedding_.rows)
            throw GenerationError(GenerationError::Case::invalidToken,
                                  QStringLiteral("token %1 outside the vocabulary").arg(tokens[t]));
    cache.reserve(count);
    if (count == 1)
        decodeStep(tokens[0], cache, logits);
    else
        prefill(tokens, count, cache, logits, allPositions);
}

void Model::decodeStep(std::int32_t token, KeyValueCache& cache, float* logits) const
{
    const auto& c = config_;
    const float eps = static_cast<float>(c.rmsNormEps);
    ThreadPool& pool = *pool_;
    // The norms, biases, gating and residual additions happen inside the products' jobs, each
    // thread for itself: a decode step is hundreds of small jobs, and every pass over the
    // vectors between them costs as much as a job.
    MemoryBuffer<float> x(c.hiddenSize);
    MemoryBuffer<float> q(static_cast<std::size_t>(c.headCount) * c.headDim);
    MemoryBuffer<float> k(static_cast<std::size_t>(c.kvHeadCount) * c.headDim);
    MemoryBuffer<float> v(k.size());
    MemoryBuffer<float> attended(q.size());
    MemoryBuffer<float> gate(c.intermediateSize);
    embedding_.readRow(static_cast<std::size_t>(token), x.data());
    const RopeTable rotations = ropeTable(1, cache.length());
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& layer = layers_[l];
        Kernels::matvecs({{.weight = &layer.q,
                           .x = x.data(),
                           .y = q.data(),
                           .bias = layer.qBias,
                           .norm = layer.inputNorm,
                           .normEps = eps},
                          {.weight = &layer.k,
                           .x = x.data(),
                           .y = k.data(),
                           .bias = layer.kBias,
                           .norm = layer.inputNorm,
                           .normEps = eps},
                          {.weight = &layer.v,
                           .x = x.data(),
                           .y = v.data(),
                           .bias = layer.vBias,
                           .norm = layer.inputNorm,
                           .normEps = eps}},
                         pool);
        // The new key and value are normalised, rotated and cached inside the attention job.
        const DecodeStep step{k.data(), v.data(), layer.qNorm, layer.kNorm, &rotations};
        decodeAttention(l, q.data(), cache, attended.data(), step);
        Kernels::matvecs(
            {{.weight = &layer.o, .x = attended.data(), .y = x.data(), .bias = layer.oBias, .accumulate = true}}, pool);
        Kernels::gatedMatvec(layer.gate, layer.up, x.data(), gate.data(), pool, layer.postAttentionNorm, eps);
        Kernels::matvecs({{.weight = &layer.down, .x = gate.data(), .y = x.data(), .accumulate = true}}, pool);
    }
    cache.advance(1);
    Kernels::matvecs({{.weight = &lmHead_, .x = x.data(), .y = logits, .norm = finalNorm_, .normEps = eps}}, pool);
}

void Model::prefill(const std::int32_t* tokens, std::size_t count, KeyValueCache& cache, float* logits,
                    bool allPositions) const
{
    const auto& c = config_;
    const std::size_t hidden = c.hiddenSize;
    const std::size_t heads = c.headCount;
    const std::size_t kvHeads = c.kvHeadCount;
    const std::size_t dim = c.headDim;
    const std::size_t qSize = heads * dim;
    const std::size_t kvSize = kvHeads * dim;
    const std::size_t inter = c.intermediateSize;
    const float eps = static_cast<float>(c.rmsNormEps);
    ThreadPool& pool = *pool_;

    // Every buffer is tokens of the named width, token by token. What is never needed at the
    // same time shares a buffer, and the MLP runs a stretch of tokens at a time: a step's
    // buffers are memory beyond the weights and the cache, and the MLP's are the widest.
    // The buffers hold a power of two of tokens, so that the last, shorter step of a long prompt
    // reuses the pooled buffers of the steps before it instead of adding a set of its own.
    const std::size_t wide = std::max(hidden, qSize);
    // Stretches of near-equal length: none of one token, which a matrix-vector product would take.
    const std::size_t mlpParts = (count + mlpStretch_ - 1) / mlpStretch_;
    const std::size_t mlpTokens = (count + mlpParts - 1) / mlpParts;
    const std::size_t held = std::bit_ceil(count);
    const std::size_t mlpHeld = std::bit_ceil(mlpTokens);
    MemoryBuffer<float> x(held * hidden);         // the residual stream
    MemoryBuffer<float> normalised(held * wide);  // a projection's input, then the attention's output
    MemoryBuffer<float> queries(held * wide);     // the queries, then a projection added to the stream
    MemoryBuffer<float> k(held * kvSize);
    MemoryBuffer<float> v(held * kvSize);
    MemoryBuffer<float> gate(mlpHeld * inter);
    float* h = normalised.data();
    float* attended = normalised.data();
    float* q = queries.data();
    float* projected = queries.data();
    for (std::size_t t = 0; t < count; ++t)
        embedding_.readRow(static_cast<std::size_t>(tokens[t]), x.data() + t * hidden);

    const std::size_t position0 = cache.length();
    const RopeTable rotations = ropeTable(count, position0);
    auto addBias = [count](float* data, const float* bias, std::size_t size) {
        if (!bias)
            return;
        for (std::size_t t = 0; t < count; ++t)
            for (std::size_t i = 0; i < size; ++i)
                data[t * size + i] += bias[i];
    };
    // The steps between the products run token by token on every thread: left to one, they
    // would take a quarter of an 8-thread step.
    auto perToken = [&](const auto& step) {
        pool.parallelFor(count, 8, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t)
                step(t);
        });
    };
    auto normalise = [&](const float* weight) {
        perToken([&](std::size_t t) { Kernels::rmsNorm(x.data() + t * hidden, weight, hidden, eps, h + t * hidden); });
    };
    auto addProjected = [&] {
        perToken([&](std::size_t t) {
            for (std::size_t i = t * hidden; i < (t + 1) * hidden; ++i)
                x[i] += projected[i];
        });
    };
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        const Layer& layer = layers_[l];
        // q, k and v of the normalised stream, which the three products round once.
        normalise(layer.inputNorm);
        {
            const PromptInput input(h, count, hidden);
            Kernels::matmul(layer.q, input, q, pool);
            Kernels::matmul(layer.k, input, k.data(), pool);
            Kernels::matmul(layer.v, input, v.data(), pool);
        }
        addBias(q, layer.qBias, qSize);
        addBias(k.data(), layer.kBias, kvSize);
        addBias(v.data(), layer.vBias, kvSize);
        // Normalised (qwen3) and rotated heads; the keys and values go into the cache.
        perToken([&](std::size_t t) {
            prepareHeads(q + t * qSize, heads, layer.qNorm, rotations, t);
            prepareHeads(k.data() + t * kvSize, kvHeads, layer.kNorm, rotations, t);
            for (std::size_t head = 0; head < kvHeads; ++head) {
                const std::size_t from = t * kvSize + head * dim;
                std::copy(k.data() + from, k.data() + from + dim, cache.keys(l, head) + (position0 + t) * dim);
                std::copy(v.data() + from, v.data() + from + dim, cache.values(l, head) + (position0 + t) * dim);
            }
        });
        promptAttention(l, q, count, cache, attended);
        // The output projection, added to the stream.
        Kernels::matmul(layer.o, attended, count, projected, pool);
        addBias(projected, layer.oBias, hidden);
        addProjected();
        // The gated MLP of the normalised stream, added to the stream.
        normalise(layer.postAttentionNorm);
        for (std::size_t part = 0; part < mlpParts; ++part) {
            const std::size_t first = part * count / mlpParts;
            const std::size_t n = (part + 1) * count / mlpParts - first;
            Kernels::gatedMatmul(layer.gate, layer.up, PromptInput(h + first * hidden, n, hidden), gate.data(), pool);
            Kernels::matmul(layer.down, gate.data(), n, projected + first * hidden, pool);
        }
        addProjected();
    }
    cache.advance(count);

    // The logits of the last position, or of all.
    const std::size_t first = allPositions ? 0 : count - 1;
    const std::size_t rows = count - first;
    if (rows == 1) {
        Kernels::matvecs(
            {{.weight = &lmHead_, .x = x.data() + first * hidden, .y = logits, .norm = finalNorm_, .normEps = eps}},
            pool);
        return;
    }
    for (std::size_t t = first; t < count; ++t)
        Kernels::rmsNorm(x.data() + t * hidden, finalNorm_, hidden, eps, h + (t - first) * hidden);
    Kernels::matmul(lmHead_, h, rows, logits, pool);
}

}  // namespace pellora
