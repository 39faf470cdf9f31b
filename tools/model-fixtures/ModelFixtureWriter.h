#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
    // A folder written by pellora-tokenizer-fixtures (e.g. its "qwen2"), or the real tokenizer
    // files of a model: its tokenizer files are copied instead of the byte-level placeholder.
    // `vocabSize` must cover its ids.
    std::filesystem::path tokenizerSource;
    // Where the copied chat template lives: in "tokenizer_config.json" as copied, or moved out of
    // it into "chat_template.jinja" (as some repositories ship it).
    bool templateInJinjaFile = false;
    // "max_position_embeddings" of config.json; 0 leaves it out.
    int maxPositionEmbeddings = 0;
    // Writes "model.safetensors.index.json" beside a single weight file too.
    bool singleFileIndex = false;
};

// The shapes of the shipped catalog's models, by name: "qwen3-0.6b", "qwen3-1.7b" and "qwen3-4b"
// (the 4B instruct model). qwen3, 4-bit affine with group 64 and BF16 scales, tied embeddings,
// vocabulary 151,936, head dimension 128, one weight file with its index, and each repository's
// architecture values and template location (the 4B instruct model's in "chat_template.jinja",
// the others' in "tokenizer_config.json"). The tokenizer comes from `tokenizerSource`, which the
// caller sets (the real qwen3 tokenizer files). Nothing for another name.
std::optional<ModelFixtureOptions> catalogShapeOptions(const std::string& name);
// The names catalogShapeOptions knows, smallest first.
std::vector<std::string> catalogShapeNames();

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

// The scripted model on a real byte-level tokenizer folder (such as the qwen3 files of
// node_modules), so that prompts take as few tokens as with a real model of that family: the
// tokenizer is copied with the answer's pieces (as scriptedAnswerChunks cuts them) added as
// tokens, which only the chat template's own text can match, never a message. The weights are
// 4-bit (group 64): a one-hot embedding over the reply's states and a head that maps the end of
// the generation prompt ("\n" or "\n\n") to the first piece, each piece to the next and the last
// to "<|im_end|>". Throws std::runtime_error for an answer of more than one line or one that
// cannot be cut.
void writeScriptedModelFixtureOnTokenizer(const std::filesystem::path& folder, const std::string& answer,
                                          const std::filesystem::path& tokenizerSource);

// The pieces writeScriptedModelFixture gives the answer's tokens: whole characters (grapheme
// clusters), left to right, each the shortest run of at least two characters that is neither an
// earlier piece nor a placeholder token; a tail that cannot be made new joins the previous piece.
std::vector<std::string> scriptedAnswerChunks(const std::string& answer);

}  // namespace pellora::fixtures
