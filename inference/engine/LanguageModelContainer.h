#pragma once

#include "inference/engine/Model.h"
#include "inference/tokenizer/TextTokenizer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pellora {

// A loaded model with its tokenizer: what a conversation is created from.
class LanguageModelContainer {
public:
    LanguageModelContainer(std::shared_ptr<const Model> model, std::shared_ptr<const TextTokenizer> tokenizer);

    const Model& model() const { return *model_; }
    const TextTokenizer& tokenizer() const { return *tokenizer_; }
    std::shared_ptr<const Model> sharedModel() const { return model_; }
    std::shared_ptr<const TextTokenizer> sharedTokenizer() const { return tokenizer_; }
    // The tokenizer's end ids and those of config.json ("eos_token_id"), without repeats.
    const std::vector<std::int32_t>& stopTokenIds() const { return stopIds_; }

private:
    std::shared_ptr<const Model> model_;
    std::shared_ptr<const TextTokenizer> tokenizer_;
    std::vector<std::int32_t> stopIds_;
};

}  // namespace pellora
