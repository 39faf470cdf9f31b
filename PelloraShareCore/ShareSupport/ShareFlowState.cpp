/*
 * Builds the states that carry a payload and compares states. Each factory fills only the fields
 * of its own case, so the remaining ones stay empty.
 */
#include "PelloraShareCore/ShareSupport/ShareFlowState.h"

#include "platform/foundation/Text.h"

namespace pellora {

ShareFlowState ShareFlowState::ready(BookmarkDraft draft)
{
    ShareFlowState state(Kind::ready);
    state.draft_ = std::move(draft);
    return state;
}

ShareFlowState ShareFlowState::saving(BookmarkDraft draft)
{
    ShareFlowState state(Kind::saving);
    state.draft_ = std::move(draft);
    return state;
}

ShareFlowState ShareFlowState::saved(ShareSaveOutcome outcome)
{
    ShareFlowState state(Kind::saved);
    state.outcome_ = outcome;
    return state;
}

ShareFlowState ShareFlowState::recoverableFailure(BookmarkDraft draft, QString message)
{
    ShareFlowState state(Kind::recoverableFailure);
    state.draft_ = std::move(draft);
    state.message_ = std::move(message);
    return state;
}

bool operator==(const ShareFlowState& a, const ShareFlowState& b)
{
    // Fields a case does not use are empty on both sides, so one comparison serves every kind.
    // ShareFlowCoordinator::setState skips its signal on equality, so a payload left out here
    // would change unnoticed.
    return a.kind_ == b.kind_ && a.draft_ == b.draft_ && a.outcome_ == b.outcome_
        && Text::canonicallyEqual(a.message_, b.message_);
}

}  // namespace pellora
