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
// The other fields of a result: titles, bylines, site names and times; excerpts and descriptions;
// the favicon and image URLs. The script cuts texts to these and drops longer URLs.
inline constexpr std::int64_t maximumFieldCharacters = 500;
inline constexpr std::int64_t maximumExcerptCharacters = 2000;
inline constexpr std::int64_t maximumURLCharacters = 4096;

}  // namespace ReadabilityLimits

}  // namespace pellora
