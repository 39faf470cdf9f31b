#pragma once

// The symbol drawn on a share card's cover: a page not yet saved, and one saved or returned to
// unread.
namespace pellora::SharePageCoverSymbol {

inline constexpr const char* bookmark = "bookmark";
inline constexpr const char* checkmark = "checkmark";

}  // namespace pellora::SharePageCoverSymbol
