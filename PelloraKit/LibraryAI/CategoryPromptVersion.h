#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The wording of the category guidance given to the model; stored as its raw text.
enum class CategoryPromptVersion {
    legacy,      // the names and one guidance sentence
    semanticV2,  // the same, then classification rules and the meaning of each built-in name offered
};

constexpr std::array<RawName<CategoryPromptVersion>, 2> rawNames(CategoryPromptVersion)
{
    return {{{CategoryPromptVersion::legacy, "legacy"}, {CategoryPromptVersion::semanticV2, "semanticV2"}}};
}

}  // namespace pellora
