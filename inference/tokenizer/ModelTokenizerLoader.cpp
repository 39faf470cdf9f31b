/*
 * Wraps the tokenizer loaded from a folder so that callers see only the general text tokenizer
 * interface.
 */
#include "inference/tokenizer/ModelTokenizerLoader.h"

#include "inference/tokenizer/ModelTokenizer.h"

namespace pellora {

std::shared_ptr<TextTokenizer> ModelTokenizerLoader::load(const std::filesystem::path& folder) const
{
    return std::make_shared<ModelTokenizer>(Tokenizer::load(folder));
}

}  // namespace pellora
