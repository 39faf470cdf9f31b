#pragma once

#include "inference/engine/KeyValueCache.h"
#include "inference/systemmodel/GuidedJsonGrammar.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pellora {

class Model;
class VocabularyIndex;

// Prefill and schema-guided greedy decoding of one answer, one step per call so that the caller
// can check for cancellation and hand text over between steps. At every step only the tokens
// that keep the answer a prefix of a value of the grammar may be chosen, the best of them is
// taken, and the answer ends as soon as the value is whole (an end token is never needed, so a
// model that would end early cannot cut the value short). Blocking; one thread at a time; the
// model, index and grammar must outlive it.
class GuidedDecoder {
public:
    GuidedDecoder(const Model& model, const VocabularyIndex& index, const GuidedJsonGrammar& grammar,
                  std::vector<std::int32_t> prompt, std::size_t maximumTokens, std::size_t prefillStepSize = 512);

    // Runs the next prompt chunk; true once the whole prompt is in the cache.
    bool prefillStep();
    bool prefilled() const { return prefilled_ == prompt_.size(); }
    // Chooses and appends the next token. LanguageModelSession::GenerationError (decodingFailure)
    // when no token is allowed, or when the token cap is reached before the value is whole.
    void step();
    bool isComplete() const { return state_.isComplete(); }

    // The answer's bytes so far: always a prefix of a value of the grammar.
    const std::string& bytes() const { return bytes_; }
    // The length of the longest prefix of bytes() that ends with a whole character.
    std::size_t wholeCharacterLength() const;
    std::size_t generatedCount() const { return tokens_.size(); }
    const std::vector<std::int32_t>& tokens() const { return tokens_; }

private:
    const Model& model_;
    const VocabularyIndex& index_;
    GuidedJsonGrammar::State state_;
    std::vector<std::int32_t> prompt_;
    std::size_t maximumTokens_;
    std::size_t prefillStepSize_;
    KeyValueCache cache_;
    std::vector<float> logits_;
    std::size_t prefilled_ = 0;
    std::vector<std::int32_t> tokens_;
    std::string bytes_;
};

}  // namespace pellora
