#pragma once

// The share sheet's layout lengths, in points (device-independent pixels here).
namespace pellora::ShareSheetMetrics {

inline constexpr double sheetWidth = 420;
inline constexpr double minimumSheetWidth = 320;
inline constexpr double cardHeight = 156;
inline constexpr double cardTextWidth = 280;
inline constexpr double coverWidth = 112;
inline constexpr double actionRowHeight = 63;

}  // namespace pellora::ShareSheetMetrics
