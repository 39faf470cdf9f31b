#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The outcome of a bookmark's processing; stored as its raw text.
enum class ProcessingStatus { pending, ready, failed, insufficient };

constexpr std::array<RawName<ProcessingStatus>, 4> rawNames(ProcessingStatus)
{
    return {{{ProcessingStatus::pending, "pending"},
             {ProcessingStatus::ready, "ready"},
             {ProcessingStatus::failed, "failed"},
             {ProcessingStatus::insufficient, "insufficient"}}};
}

// Orders statuses: pending, failed, insufficient, ready.
qint64 sortRank(ProcessingStatus value);
// The label in the current locale ("processingStatus.<raw>" of the kit catalog, else that key).
QString localizedName(ProcessingStatus value);

}  // namespace pellora
