/*
 * Carries a model's dimensions and numeric settings as plain values, filled either from a folder
 * or directly from JSON text. Both ways return a complete object by value, so a config has no tie
 * to its source afterwards. Sizes start at 0 and the end-token list starts empty.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellora {

enum class ModelFamily { llama, qwen2, qwen3 };

// The values of a model folder's "config.json" that the forward pass needs.
struct ModelConfig {
    struct RopeScaling {
        enum class Kind { none, linear, llama3 };
        Kind kind = Kind::none;
        double factor = 1.0;
        double lowFreqFactor = 1.0;
        double highFreqFactor = 4.0;
        double originalMaxPositionEmbeddings = 8192.0;
    };
    struct Quantization {
        int groupSize = 64;
        int bits = 4;
    };

    ModelFamily family = ModelFamily::llama;
    std::string modelType;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layerCount = 0;
    int headCount = 0;
    int kvHeadCount = 0;
    int headDim = 0;
    int vocabSize = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 10000.0;
    RopeScaling ropeScaling;
    bool tieWordEmbeddings = false;
    // Empty unless set, which is distinct from a present Quantization holding its defaults of
    // groups of 64 and 4 bits.
    std::optional<Quantization> quantization;
    std::vector<std::int32_t> eosTokenIds;

    // Reads and checks `folder`/config.json; ModelLoadError on any fault.
    static ModelConfig read(const std::filesystem::path& folder);
    static ModelConfig parse(const std::string& json);
};

}  // namespace pellora
