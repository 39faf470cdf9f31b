/*
 * Wraps the tokenizer read from the model folder as a TextTokenizer; failures pass to the caller.
 */
#include "inference/engine/ModelTokenizerLoader.h"

#include "inference/engine/ModelTokenizer.h"

namespace pellora {

std::shared_ptr<TextTokenizer> ModelTokenizerLoader::load(const std::filesystem::path& folder) const
{
    return std::make_shared<ModelTokenizer>(Tokenizer::load(folder));
}

}  // namespace pellora
