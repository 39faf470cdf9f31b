/*
 * Feeds the prompt to the model in chunks, then picks one token per call that the grammar allows
 * and appends its bytes to the answer. The newest token is not yet in the cache when a step
 * returns. The next step runs it first, so the logits match the grammar state when a choice is
 * made.
 */
#include "inference/systemmodel/GuidedDecoder.h"

#include "inference/engine/Model.h"
#include "inference/systemmodel/VocabularyIndex.h"
#include "platform/languagemodel/LanguageModelSession.h"

#include <algorithm>

namespace pellora {

namespace {

[[noreturn]] void decodingFailure()
{
    throw LanguageModelSession::GenerationError(LanguageModelSession::GenerationError::Case::decodingFailure);
}

}  // namespace

// A chunk size of zero is raised to one, since prefill would otherwise never advance and step
// would loop forever.
GuidedDecoder::GuidedDecoder(const Model& model, const VocabularyIndex& index, const GuidedJsonGrammar& grammar,
                             std::vector<std::int32_t> prompt, std::size_t maximumTokens, std::size_t prefillStepSize)
    : model_(model), index_(index), state_(grammar.start()), prompt_(std::move(prompt)), maximumTokens_(maximumTokens),
      prefillStepSize_(std::max<std::size_t>(prefillStepSize, 1)), cache_(model.makeCache()),
      logits_(model.vocabularySize())
{
    // An empty prompt would leave no logits to choose from, and a larger index could look past
    // their end.
    if (prompt_.empty() || index.vocabularySize() > model.vocabularySize())
        decodingFailure();
}

bool GuidedDecoder::prefillStep()
{
    if (prefilled())
        return true;
    const std::size_t count = std::min(prefillStepSize_, prompt_.size() - prefilled_);
    model_.forward(prompt_.data() + prefilled_, count, cache_, logits_.data());
    prefilled_ += count;
    return prefilled();
}

void GuidedDecoder::step()
{
    if (isComplete())
        return;
    while (!prefilled())
        prefillStep();
    if (!tokens_.empty())
        model_.forward(&tokens_.back(), 1, cache_, logits_.data());
    const auto token = index_.bestAllowed(state_, logits_.data());
    if (!token || !state_.advance(index_.tokenBytes(*token)))
        decodingFailure();
    tokens_.push_back(*token);
    bytes_ += index_.tokenBytes(*token);
    // A value completed by exactly the last permitted token is accepted, as completeness is tested
    // first.
    if (!isComplete() && tokens_.size() >= maximumTokens_)
        decodingFailure();
}

std::size_t GuidedDecoder::wholeCharacterLength() const
{
    // The bytes are well-formed UTF-8 up to a possibly unfinished last character.
    std::size_t end = bytes_.size();
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, bytes_.size()); ++back) {
        const auto byte = static_cast<std::uint8_t>(bytes_[bytes_.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // For a tail of E2 82 the lead byte is found at back 2 and needs 3 bytes, so both are left
        // out.
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            if (length > back)
                end = bytes_.size() - back;
        }
        break;
    }
    return end;
}

}  // namespace pellora
