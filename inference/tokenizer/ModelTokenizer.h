/*
 * Adapts a shared, read-only tokenizer to the interface the runtime uses, forwarding calls for
 * chat encoding, decoding and end ids.
 */
#pragma once

#include "inference/tokenizer/TextTokenizer.h"
#include "inference/tokenizer/Tokenizer.h"

#include <memory>

namespace pellora {

// The runtime's view of a model folder's own tokenizer and chat template.
class ModelTokenizer : public TextTokenizer {
public:
    // The pointer must not be null, since the methods dereference it unchecked. Sharing ownership
    // keeps the tokenizer alive as long as this object.
    explicit ModelTokenizer(std::shared_ptr<const Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}

    std::vector<std::int32_t> encodeChat(const std::vector<ChatTurn>& turns,
                                         const nlohmann::ordered_json& extraContext) const override;
    std::string decode(const std::vector<std::int32_t>& ids) const override;
    std::vector<std::int32_t> eosTokenIds() const override { return tokenizer_->eosTokenIds(); }

    const Tokenizer& tokenizer() const { return *tokenizer_; }

private:
    std::shared_ptr<const Tokenizer> tokenizer_;
};

}  // namespace pellora
