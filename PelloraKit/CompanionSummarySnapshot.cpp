/*
 * Answers with the bookmark's own saved companion result, paired with that bookmark's identifier,
 * or with nothing when none is saved.
 */
#include "PelloraKit/CompanionSummarySnapshot.h"

#include "PelloraKit/Bookmark.h"

namespace pellora {

std::optional<CompanionSummarySnapshot::PreferredSummary> CompanionSummarySnapshot::preferredSummary(
    const Bookmark& bookmark) const
{
    if (auto saved = bookmark.savedCompanionResult())
        return PreferredSummary{std::move(*saved), bookmark.id()};
    return std::nullopt;
}

}  // namespace pellora
