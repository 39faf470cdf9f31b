#pragma once

#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <QString>
#include <optional>

namespace pellora {

// The least text each kind of content needs before it is worth summarising.
namespace ContentRequirements {

// 300 characters for a standard article, 80 for a bulletin or a blurb.
qsizetype minimumCharacters(ContentProcessingProfile profile);
// The trimmed text (Text::trimmed) has at least the profile's minimum; an absent text never does.
bool isSatisfied(const std::optional<QString>& text, ContentProcessingProfile profile);

}  // namespace ContentRequirements

}  // namespace pellora
