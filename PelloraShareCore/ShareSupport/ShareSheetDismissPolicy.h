#pragma once

#include <chrono>

// How the share sheet may end: its two closing delays, the drag distances that close it, and the
// rule that a busy sheet stays open.
namespace pellora::ShareSheetDismissPolicy {

inline constexpr std::chrono::milliseconds shortDismissDelay{800};
inline constexpr std::chrono::seconds longDismissDelay{8};
inline constexpr double dismissDistance = 80;
inline constexpr double predictedDismissDistance = 160;

constexpr bool allowsDismissal(bool isBusy)
{
    return !isBusy;
}

// Inclusive; a distance that is not a number never dismisses.
constexpr bool shouldDismiss(double distance, double predictedDistance)
{
    return predictedDistance >= predictedDismissDistance || distance >= dismissDistance;
}

}  // namespace pellora::ShareSheetDismissPolicy
