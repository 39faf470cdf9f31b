#pragma once

#include <cstdint>

namespace pellora {

// The size limits of a readability extraction, shared by the document builder, the invocation
// script and the bridge decoder. Characters are extended grapheme clusters.
namespace ReadabilityLimits {

inline constexpr std::int64_t maximumHTMLCharacters = 2'000'000;
inline constexpr std::int64_t maximumDOMElements = 50'000;
inline constexpr std::int64_t maximumTextBlocks = 1000;
inline constexpr std::int64_t maximumTextBlockCharacters = 2000;
inline constexpr std::int64_t maximumJSONLDCharacters = 1'048'576;

}  // namespace ReadabilityLimits

}  // namespace pellora
