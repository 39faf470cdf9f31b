#include "PelloraShareCore/ShareSupport/ShareSaveCelebrationPolicy.h"

#include <algorithm>

namespace pellora::ShareSaveCelebrationPolicy {

std::chrono::duration<double> remainingPreparingDuration(Date since, Date now)
{
    const double elapsed = std::max(0.0, now.secondsSince(since));
    const double minimum = std::chrono::duration<double>(minimumPreparingDuration).count();
    return std::chrono::duration<double>(elapsed < minimum ? minimum - elapsed : 0.0);
}

DisplayedPhase displayedPhase(const ShareFlowState& state, const std::optional<Date>& preparingSince, Date now)
{
    switch (state.kind()) {
    case ShareFlowState::Kind::loading:
    case ShareFlowState::Kind::saving: return DisplayedPhase::preparing;
    case ShareFlowState::Kind::ready: return DisplayedPhase::ready;
    case ShareFlowState::Kind::recoverableFailure: return DisplayedPhase::failed;
    case ShareFlowState::Kind::saved:
        if (preparingSince && remainingPreparingDuration(*preparingSince, now).count() > 0)
            return DisplayedPhase::preparing;
        return DisplayedPhase::saved;
    }
    return DisplayedPhase::preparing;
}

}  // namespace pellora::ShareSaveCelebrationPolicy
