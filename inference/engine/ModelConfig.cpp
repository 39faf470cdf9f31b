/*
 * Turns a model folder's config.json into a checked ModelConfig. The file's text is loaded whole,
 * then parsed into one result that is filled field by field, and the first value that breaks a
 * rule ends the load with a ModelLoadError. The order of the steps matters: the head counts and
 * hidden size are read before the head dimension derived from them, and the vocabulary size before
 * the end-of-sequence ids are compared with it.
 */
#include "inference/engine/ModelConfig.h"

#include "inference/engine/ModelLoadError.h"
#include "inference/engine/WeightMatrix.h"
#include "inference/tokenizer/EosTokenIds.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace pellora {

namespace {

using Json = nlohmann::json;

// Being noreturn, this can end a branch that would otherwise have to produce a value, as in the
// head dimension choice in parse.
[[noreturn]] void invalid(const std::string& why)
{
    throw ModelLoadError(ModelLoadError::Case::invalidConfig, QString::fromStdString(why));
}

// Reads the value as long long before narrowing, so a number too big for int is refused instead of
// wrapped. 1 and 2^30 are the inclusive limits, and 32.0 fails because JSON stores it as a float.
int positiveInt(const Json& config, const char* key)
{
    // The contains test must come first: operator[] on a const Json has undefined behaviour for a
    // missing key.
    if (!config.contains(key) || !config[key].is_number_integer() || config[key].get<long long>() <= 0
        || config[key].get<long long>() > (1ll << 30))
        invalid(std::string("config.json needs a positive integer ") + key);
    return config[key].get<int>();
}

// A missing key and an explicit null both give the fallback, but a value of another type, such as
// "1.0" in quotes, is an error. Integers are accepted and converted.
double number(const Json& object, const char* key, double fallback)
{
    if (!object.contains(key) || object[key].is_null())
        return fallback;
    if (!object[key].is_number())
        invalid(std::string("config.json: ") + key + " is not a number");
    return object[key].get<double>();
}

}  // namespace

ModelConfig ModelConfig::read(const std::filesystem::path& folder)
{
    const auto path = folder / "config.json";
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw ModelLoadError(ModelLoadError::Case::missingFile, QString::fromStdString(path.string()));
    std::stringstream content;
    content << stream.rdbuf();
    return parse(content.str());
}

ModelConfig ModelConfig::parse(const std::string& json)
{
    // With exceptions switched off, malformed text yields a discarded value, which the next check
    // turns into a ModelLoadError.
    const Json config = Json::parse(json, nullptr, false);
    if (config.is_discarded() || !config.is_object())
        invalid("config.json is not a JSON object");
    ModelConfig result;
    if (!config.contains("model_type") || !config["model_type"].is_string())
        invalid("config.json has no model_type");
    result.modelType = config["model_type"].get<std::string>();
    if (result.modelType == "llama")
        result.family = ModelFamily::llama;
    else if (result.modelType == "qwen2")
        result.family = ModelFamily::qwen2;
    else if (result.modelType == "qwen3")
        result.family = ModelFamily::qwen3;
    else
        throw ModelLoadError(ModelLoadError::Case::unsupportedModelType, QString::fromStdString(result.modelType));

    result.hiddenSize = positiveInt(config, "hidden_size");
    result.intermediateSize = positiveInt(config, "intermediate_size");
    result.layerCount = positiveInt(config, "num_hidden_layers");
    result.headCount = positiveInt(config, "num_attention_heads");
    // Without a key/value head count, every attention head gets its own key and value head.
    result.kvHeadCount = config.contains("num_key_value_heads") && !config["num_key_value_heads"].is_null()
        ? positiveInt(config, "num_key_value_heads")
        : result.headCount;
    result.vocabSize = positiveInt(config, "vocab_size");
    // An explicit head_dim wins and need not equal hidden_size / num_attention_heads. Otherwise
    // 4096 hidden and 32 heads give 128.
    if (config.contains("head_dim") && !config["head_dim"].is_null())
        result.headDim = positiveInt(config, "head_dim");
    else if (result.hiddenSize % result.headCount == 0)
        result.headDim = result.hiddenSize / result.headCount;
    else
        invalid("hidden_size is not a multiple of num_attention_heads");
    // Each key/value head serves a whole number of query heads: 32 and 8 give groups of 4. This
    // also refuses more key/value heads than heads, since 8 % 32 is 8.
    if (result.headCount % result.kvHeadCount != 0)
        invalid("num_attention_heads is not a multiple of num_key_value_heads");
    // Rotary embedding turns a head's components in pairs, so their number must be even.
    if (result.headDim % 2 != 0)
        invalid("head_dim is odd");
    // The projections are sized from these products; the weights must then agree with them.
    if (static_cast<std::int64_t>(result.headCount) * result.headDim > std::numeric_limits<std::int32_t>::max())
        invalid("num_attention_heads × head_dim is out of range");
    result.rmsNormEps = number(config, "rms_norm_eps", 1e-6);
    result.ropeTheta = number(config, "rope_theta", 10000.0);
    // Anything but a literal true, including a missing key, counts as untied.
    result.tieWordEmbeddings = config.contains("tie_word_embeddings") && config["tie_word_embeddings"].is_boolean()
        && config["tie_word_embeddings"].get<bool>();

    // Biases on the MLP projections are not part of the supported families' forward pass;
    // running without them would give wrong logits silently.
    if (config.contains("mlp_bias") && config["mlp_bias"].is_boolean() && config["mlp_bias"].get<bool>())
        invalid("mlp_bias is not supported");

    if (config.contains("rope_scaling") && config["rope_scaling"].is_object()) {
        const auto& scaling = config["rope_scaling"];
        // rope_type takes precedence over type. If neither is a string, kind stays empty and is
        // treated like "default", meaning no scaling.
        std::string kind;
        if (scaling.contains("rope_type") && scaling["rope_type"].is_string())
            kind = scaling["rope_type"].get<std::string>();
        else if (scaling.contains("type") && scaling["type"].is_string())
            kind = scaling["type"].get<std::string>();
        if (kind == "llama3") {
            result.ropeScaling.kind = RopeScaling::Kind::llama3;
            result.ropeScaling.factor = number(scaling, "factor", 1.0);
            result.ropeScaling.lowFreqFactor = number(scaling, "low_freq_factor", 1.0);
            result.ropeScaling.highFreqFactor = number(scaling, "high_freq_factor", 4.0);
            result.ropeScaling.originalMaxPositionEmbeddings
                = number(scaling, "original_max_position_embeddings", 8192.0);
            // The llama3 scheme blends frequencies across the band between these two factors, so
            // the band needs a positive width.
            if (result.ropeScaling.highFreqFactor <= result.ropeScaling.lowFreqFactor)
                invalid("rope_scaling: high_freq_factor must exceed low_freq_factor");
        } else if (kind == "linear") {
            result.ropeScaling.kind = RopeScaling::Kind::linear;
            result.ropeScaling.factor = number(scaling, "factor", 1.0);
        } else if (!kind.empty() && kind != "default") {
            invalid("unsupported rope_scaling type " + kind);
        }
        // Placed after the branches so that one check covers both llama3 and linear.
        if (result.ropeScaling.factor <= 0)
            invalid("rope_scaling: factor must be positive");
    }

    if (config.contains("quantization") && config["quantization"].is_object()) {
        const auto& quantization = config["quantization"];
        Quantization q;
        q.groupSize = positiveInt(quantization, "group_size");
        q.bits = positiveInt(quantization, "bits");
        if (!WeightMatrix::supportsBits(q.bits))
            invalid("quantization bits must be 4 or 8");
        if (!WeightMatrix::supportsGroupSize(q.groupSize))
            invalid("quantization group_size must be 32, 64 or 128");
        result.quantization = q;
    }

    try {
        // Exceptions of type std::invalid_argument are translated here, so bad ids surface as the
        // same invalidConfig error as other bad values.
        result.eosTokenIds = readEosTokenIds(config);
    } catch (const std::invalid_argument& error) {
        invalid(error.what());
    }
    // The bound is exclusive: with a vocabulary of 32000, id 31999 passes and 32000 is refused.
    for (const auto id : result.eosTokenIds)
        if (id >= result.vocabSize)
            invalid("eos_token_id " + std::to_string(id) + " is outside the vocabulary");
    return result;
}

}  // namespace pellora
