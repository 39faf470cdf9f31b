/*
 * Merges the end ids of tokenizer and model config once, at construction; both pointers must be
 * non-null.
 */
#include "inference/engine/LanguageModelContainer.h"

#include <algorithm>

namespace pellora {

LanguageModelContainer::LanguageModelContainer(std::shared_ptr<const Model> model,
                                               std::shared_ptr<const TextTokenizer> tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer))
{
    stopIds_ = tokenizer_->eosTokenIds();
    for (auto id : model_->config().eosTokenIds)
        stopIds_.push_back(id);
    // `std::unique` drops only neighbouring repeats, hence the sort: 7, 2, 7 becomes 2, 7.
    std::sort(stopIds_.begin(), stopIds_.end());
    stopIds_.erase(std::unique(stopIds_.begin(), stopIds_.end()), stopIds_.end());
}

}  // namespace pellora
