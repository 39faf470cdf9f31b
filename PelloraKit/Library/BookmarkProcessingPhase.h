#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The step a processing run is in, in the order the steps happen. Never stored in a bookmark.
enum class BookmarkProcessingPhase { fetching, analyzing, summarizing };

constexpr std::array<RawName<BookmarkProcessingPhase>, 3> rawNames(BookmarkProcessingPhase)
{
    return {{{BookmarkProcessingPhase::fetching, "fetching"},
             {BookmarkProcessingPhase::analyzing, "analyzing"},
             {BookmarkProcessingPhase::summarizing, "summarizing"}}};
}

// "processingPhase.<raw>" and "processingPhase.<raw>.detail" in the current locale.
QString localizedName(BookmarkProcessingPhase value);
QString localizedDetail(BookmarkProcessingPhase value);

}  // namespace pellora
