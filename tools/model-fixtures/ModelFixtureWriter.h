#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pellora::fixtures {

// A tiny (or, for benchmarks, full-sized) model folder with random weights.
struct ModelFixtureOptions {
    std::string modelType = "llama";  // llama, qwen2 or qwen3
    std::string dtype = "F32";        // F32, F16 or BF16: plain weights, norms, scales and biases
    int bits = 0;                     // 0 for plain weights, else 4 or 8 (group-wise affine)
    int groupSize = 64;
    int hiddenSize = 64;
    int intermediateSize = 128;
    int layerCount = 2;
    int headCount = 4;
    int kvHeadCount = 2;
    int headDim = 0;  // 0: hidden size / head count
    int vocabSize = 320;
    bool tieWordEmbeddings = false;
    bool llama3RopeScaling = false;
    double ropeTheta = 10000.0;
    int shards = 1;  // more than one: "model-0000i-of-0000n.safetensors" plus the index
    std::vector<int> eosTokenIds = {2};
    std::uint64_t seed = 1;
    bool writeTokenizer = true;
    // A folder written by pellora-tokenizer-fixtures (e.g. its "qwen2"): its tokenizer files are
    // copied instead of the byte-level placeholder. `vocabSize` must cover its ids.
    std::filesystem::path tokenizerSource;
};

// A random model of the shape of a 0.5-billion-parameter qwen2 at 4 bits (group 64, BF16 scales
// and norms, tied embeddings, vocabulary 151,936), without a tokenizer: the benchmarks' model.
ModelFixtureOptions halfBillionQwen2Options();

// Writes config.json, the weights and (unless disabled) the tokenizer: a copy of
// `tokenizerSource`, or else a byte-level placeholder tokenizer.json.
void writeModelFixture(const std::filesystem::path& folder, const ModelFixtureOptions& options);

// A one-layer F32 model folder (llama, qwen2 or qwen3) whose greedy reply to any ChatML
// conversation is exactly `answer` (UTF-8), ending at the end token "<|im_end|>". The tokenizer is
// the byte-fallback placeholder plus one vocabulary entry per piece of the answer (no merges, so
// encoding a prompt never yields a piece); the weights pass each token straight through to the
// head, which maps the prompt's final "\n" to the first piece, each piece to the next, the last to
// the end token. Throws std::runtime_error when the answer is not UTF-8, cannot be cut into
// distinct pieces, or needs more pieces than a reply may have tokens (1,023 and the end token).
void writeScriptedModelFixture(const std::filesystem::path& folder, const std::string& answer,
                               const std::string& modelType = "qwen2");

// The pieces writeScriptedModelFixture gives the answer's tokens: whole characters (grapheme
// clusters), left to right, each the shortest run of at least two characters that is neither an
// earlier piece nor a placeholder token; a tail that cannot be made new joins the previous piece.
std::vector<std::string> scriptedAnswerChunks(const std::string& answer);

}  // namespace pellora::fixtures
