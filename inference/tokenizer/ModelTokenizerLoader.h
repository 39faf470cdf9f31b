#pragma once

#include "inference/tokenizer/TextTokenizer.h"

namespace pellora {

// Loads the folder's "tokenizer.json" and chat template as a ModelTokenizer; throws
// TokenizerError.
class ModelTokenizerLoader : public TextTokenizerLoader {
public:
    std::shared_ptr<TextTokenizer> load(const std::filesystem::path& folder) const override;
};

}  // namespace pellora
