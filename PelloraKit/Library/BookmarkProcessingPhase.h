#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The step a processing run is in, in the order the steps happen. Never stored in a bookmark.
enum class BookmarkProcessingPhase { fetching, analyzing, summarizing };

QString toRaw(BookmarkProcessingPhase value);
template <>
std::optional<BookmarkProcessingPhase> fromRaw<BookmarkProcessingPhase>(const QString& raw);

// "processingPhase.<raw>" and "processingPhase.<raw>.detail" in the current locale.
QString localizedName(BookmarkProcessingPhase value);
QString localizedDetail(BookmarkProcessingPhase value);

}  // namespace pellora
