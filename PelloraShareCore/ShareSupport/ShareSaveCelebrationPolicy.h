#pragma once

#include "PelloraShareCore/ShareSupport/ShareFlowState.h"
#include "platform/foundation/Date.h"

#include <chrono>
#include <optional>

// When the share sheet may show a finished save: never sooner than 0.7 s after the preparing
// phase first showed, so the celebration does not flash past.
namespace pellora::ShareSaveCelebrationPolicy {

enum class DisplayedPhase { ready, preparing, saved, failed };

inline constexpr std::chrono::milliseconds minimumPreparingDuration{700};

// 0.7 s less the time since `since` (none elapsed when `since` lies ahead), never below zero.
std::chrono::duration<double> remainingPreparingDuration(Date since, Date now);
// loading and saving show preparing; saved shows preparing until the remaining duration from
// `preparingSince` is zero, and saved at once without a start date.
DisplayedPhase displayedPhase(const ShareFlowState& state, const std::optional<Date>& preparingSince, Date now);

}  // namespace pellora::ShareSaveCelebrationPolicy
