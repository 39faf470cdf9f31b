/*
 * Checks how ModelConfig::parse turns the text of a config.json into a ModelConfig, and which
 * texts it refuses with a typed ModelLoadError. Most inputs come from config(), which fills a
 * small valid template and splices extra members into it, so a case differs from an accepted
 * config only in what it spells out. One test reads back defaults and optional values; the other
 * walks a table of refused texts and compares the error case of each.
 */
#include "inference/engine/ModelConfig.h"
#include "inference/engine/ModelLoadError.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The second %s stands right before the closing brace, so text put there must begin with its own
// comma; an empty string leaves the object valid as it is.
const char* const base = R"({"model_type": "%s", "hidden_size": 64, "intermediate_size": 128,
  "num_hidden_layers": 2, "num_attention_heads": 4, "vocab_size": 100 %s})";

std::string config(const std::string& type, const std::string& extra = "")
{
    char text[1024];
    std::snprintf(text, sizeof text, base, type.c_str(), extra.c_str());
    return text;
}

TEST(ModelConfigTest, ReadsDefaultsAndOptionalValues)
{
    auto c = ModelConfig::parse(config("qwen3"));
    EXPECT_EQ(c.family, ModelFamily::qwen3);
    // With no num_key_value_heads the count falls back to num_attention_heads, 4.
    EXPECT_EQ(c.kvHeadCount, 4);
    // With no head_dim the hidden size is split over the heads: 64 / 4 = 16.
    EXPECT_EQ(c.headDim, 16);
    EXPECT_FALSE(c.tieWordEmbeddings);
    EXPECT_FALSE(c.quantization.has_value());

    c = ModelConfig::parse(config("llama",
                                  R"(, "num_key_value_heads": 2, "head_dim": 32, "tie_word_embeddings": null,
        "eos_token_id": [7, 9], "quantization": {"group_size": 128, "bits": 8},
        "rope_scaling": {"rope_type": "llama3", "factor": 8.0, "original_max_position_embeddings": 8192})"));
    EXPECT_EQ(c.kvHeadCount, 2);
    EXPECT_EQ(c.headDim, 32);
    // An explicit null reads like an absent key.
    EXPECT_FALSE(c.tieWordEmbeddings);
    EXPECT_EQ(c.eosTokenIds, (std::vector<std::int32_t>{7, 9}));
    ASSERT_TRUE(c.quantization.has_value());
    EXPECT_EQ(c.quantization->bits, 8);
    EXPECT_EQ(c.ropeScaling.kind, ModelConfig::RopeScaling::Kind::llama3);
    EXPECT_EQ(c.ropeScaling.factor, 8.0);

    // Each end id once; null names none.
    EXPECT_EQ(ModelConfig::parse(config("llama", R"(, "eos_token_id": [9, 7, 9])")).eosTokenIds,
              (std::vector<std::int32_t>{9, 7}));
    EXPECT_TRUE(ModelConfig::parse(config("llama", R"(, "eos_token_id": null)")).eosTokenIds.empty());
}

TEST(ModelConfigTest, RejectsWhatTheForwardPassCannotRun)
{
    struct Case {
        std::string json;
        ModelLoadError::Case expected;
    };
    // The template's numbers decide some of these: 4 attention heads cannot be shared evenly among
    // 3 key-value heads, and vocab_size 100 leaves 0 to 99 as ids, so 100 is the first one
    // refused.
    const Case cases[] = {
        {config("mistral"), ModelLoadError::Case::unsupportedModelType},
        {R"({"hidden_size": 64})", ModelLoadError::Case::invalidConfig},
        {"[1, 2]", ModelLoadError::Case::invalidConfig},
        {config("qwen2", R"(, "num_key_value_heads": 3)"), ModelLoadError::Case::invalidConfig},
        {config("qwen2", R"(, "quantization": {"group_size": 48, "bits": 4})"), ModelLoadError::Case::invalidConfig},
        {config("qwen2", R"(, "quantization": {"group_size": 64, "bits": 3})"), ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "rope_scaling": {"rope_type": "yarn", "factor": 4})"),
         ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "head_dim": -4)"), ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "mlp_bias": true)"), ModelLoadError::Case::invalidConfig},
        // The end ids are read as the tokenizer reads them: every entry a token id.
        {config("llama", R"(, "eos_token_id": [7, null])"), ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "eos_token_id": "7")"), ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "eos_token_id": 7.5)"), ModelLoadError::Case::invalidConfig},
        {config("llama", R"(, "eos_token_id": [100])"), ModelLoadError::Case::invalidConfig},
    };
    for (const auto& c : cases) {
        try {
            ModelConfig::parse(c.json);
            // Reached only if parse returned.
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const ModelLoadError& error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.json;
        }
    }
}

}  // namespace
}  // namespace pellora
