#pragma once

#include "inference/engine/KeyValueCache.h"
#include "inference/engine/MemoryAccountant.h"
#include "inference/engine/ModelConfig.h"
#include "inference/engine/ModelWeights.h"
#include "inference/engine/WeightArena.h"
#include "inference/engine/WeightMatrix.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class ThreadPool;

// A decoder-only transformer of the llama, qwen2 or qwen3 family with its weights. `forward` is
// const and may run for several caches, but not concurrently (it shares the thread pool).
class Model {
public:
    // Blocking. ModelLoadError for a bad folder; CancellationError when `stop` is requested.
    static std::unique_ptr<Model> load(const std::filesystem::path& folder, std::stop_token stop = {});
    ~Model();

    const ModelConfig& config() const { return config_; }
    std::size_t vocabularySize() const { return lmHead_.rows; }
    // Bytes of weights read for one decoded token (every layer and the output projection).
    std::size_t weightBytesPerToken() const;

    ThreadPool& threadPool() const { return *pool_; }
    void setThreadPool(std::shared_ptr<ThreadPool> pool);

    KeyValueCache makeCache() const;
    // Runs `count` tokens at the cache's position and appends them to the cache. `logits` gets
    // the last position's logits, or those of every position (count × vocabulary) when
    // `allPositions`.
    void forward(const std::int32_t* tokens, std::size_t count, KeyValueCache& cache, float* logits,
                 bool allPositions = false) const;

private:
    // One decoder layer. Weights are rows × cols (outputs × inputs): q is heads·dim × hidden, k
    // and v kvHeads·dim × hidden, o hidden × heads·dim, gate and up intermediate × hidden, down
    // hidden × intermediate. The biases have a weight's rows; the q/k norms (qwen3) head dim, the
    // input and post-attention norms hidden.
    struct Layer {
        WeightMatrix q, k, v, o, gate, up, down;
        const float* qBias = nullptr;
        const float* kBias = nullptr;
        const float* vBias = nullptr;
        const float* oBias = nullptr;
        const float* qNorm = nullptr;
        const float* kNorm = nullptr;
        const float* inputNorm = nullptr;
        const float* postAttentionNorm = nullptr;
    };

    Model() = default;
    // forward for one token: every product a matrix-vector one.
    void decodeStep(std::int32_t token, KeyValueCache& cache, float* logits) const;
    // forward for several tokens: matrix products over all of them.
    void prefill(const std::int32_t* tokens, std::size_t count, KeyValueCache& cache, float* logits,
                 bool allPositions) const;
    void build(const std::filesystem::path& folder, std::stop_token stop);
    const float* floats(const TensorView& view, std::size_t expected, const std::string& name);
    const float* optionalVector(const std::string& name, std::size_t size);
    // Drops a buffer `floats` has just converted, once it has been copied elsewhere.
    void releaseOwned(const float* converted);
    WeightMatrix linear(const std::string& prefix, std::size_t rows, std::size_t cols);
    // Cosines and sines of every rotary frequency at positions position0 ... position0 + count - 1.
    struct RopeTable {
        std::vector<float> cosines;
        std::vector<float> sines;
    };
    // A decode step's raw projections of the new token: its key and value, which the attention
    // normalises, rotates and caches, and what the queries need for the same.
    struct DecodeStep {
        const float* keys;
        const float* values;
        const float* qNorm;
        const float* kNorm;
        const RopeTable* rotations;
    };
    // Attention of a decode step's one token (raw queries; see DecodeStep) over the whole cache.
    void decodeAttention(std::size_t layer, const float* q, KeyValueCache& cache, float* out,
                         const DecodeStep& step) const;
    // Attention of a prompt step's `count` tokens, whose queries are normalised and rotated and
    // whose keys and values are in the cache already: tiled, a block of tokens at a time.
    void promptAttention(std::size_t layer, const float* q, std::size_t count, KeyValueCache& cache, float* out) const;
    // rmsNorm (when `norm`) and rotation of `heads` head vectors of one token.
    void prepareHeads(float* vectors, std::size_t heads, const float* norm, const RopeTable& table,
                      std::size_t token) const;
    RopeTable ropeTable(std::size_t count, std::size_t position0) const;

    ModelConfig config_;
    ModelWeights weights_;
    std::vector<MemoryBuffer<float>> owned_;
    std::vector<const TensorView*> readInPlace_;  // tensors the model reads from the mapped files
    WeightArena arena_;                           // tiles, copied words, scales and biases
    std::vector<Layer> layers_;
    WeightMatrix embedding_;
    WeightMatrix lmHead_;
    const float* finalNorm_ = nullptr;
    std::vector<double> inverseFrequencies_;
    std::shared_ptr<ThreadPool> pool_;
    std::size_t mlpStretch_ = 512;  // tokens of a prompt step whose MLP runs at once
};

}  // namespace pellora
