#pragma once

#include "PelloraShareCore/Identity/RawValue.h"

#include <array>

namespace pellora {

// The outcome of a bookmark's processing; stored as its raw text.
enum class ProcessingStatus { pending, ready, failed, insufficient };

inline constexpr std::array<ProcessingStatus, 4> allProcessingStatuses{
    ProcessingStatus::pending, ProcessingStatus::ready, ProcessingStatus::failed, ProcessingStatus::insufficient};

QString toRaw(ProcessingStatus value);
template <>
std::optional<ProcessingStatus> fromRaw<ProcessingStatus>(const QString& raw);

// Orders statuses: pending, failed, insufficient, ready.
qint64 sortRank(ProcessingStatus value);
// The label in the current locale ("processingStatus.<raw>" of the kit catalog, else that key).
QString localizedName(ProcessingStatus value);

}  // namespace pellora
