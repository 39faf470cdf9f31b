#pragma once

#include "inference/engine/GenerationParameters.h"
#include "inference/engine/KeyValueCache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace pellora {

class Model;
class ThreadPool;

// Prefill and greedy decoding of one reply, one step per call so that the caller can check for
// cancellation and hand results over between steps. Blocking; one thread at a time.
class GenerationLoop {
public:
    GenerationLoop(const Model& model, std::vector<std::int32_t> prompt, std::vector<std::int32_t> stopIds,
                   GenerationParameters parameters = {});

    // Runs the next prompt chunk; true once the whole prompt is in the cache.
    bool prefillStep();
    bool prefilled() const { return prefilled_ == prompt_.size(); }
    // Every remaining prompt chunk, checking `stop` before each (CancellationError).
    void prefill(std::stop_token stop);
    // The next token, or nothing once an end token came or the cap was reached. The end token
    // itself is not returned.
    std::optional<std::int32_t> next();
    bool finished() const { return finished_; }
    // Called after every prompt chunk with the number of prompt tokens in the cache.
    void setChunkObserver(std::function<void(std::size_t)> observer) { chunkObserver_ = std::move(observer); }
    std::size_t generatedCount() const { return generated_; }
    const KeyValueCache& cache() const { return cache_; }

    // The highest logit's id; ties go to the lowest id, NaN never wins.
    static std::int32_t greedyToken(const float* logits, std::size_t count);
    // The same, with the threads of `pool`: each reads the logits it has just computed, which
    // are still in its cache, instead of one thread reading them all from the others'.
    static std::int32_t greedyToken(const float* logits, std::size_t count, ThreadPool& pool);

private:
    const Model& model_;
    std::vector<std::int32_t> prompt_;
    std::vector<std::int32_t> stopIds_;
    GenerationParameters parameters_;
    KeyValueCache cache_;
    std::vector<float> logits_;
    std::size_t prefilled_ = 0;
    std::size_t generated_ = 0;
    std::int32_t last_ = 0;
    bool pendingForward_ = false;
    bool finished_ = false;
    std::function<void(std::size_t)> chunkObserver_;
};

}  // namespace pellora
