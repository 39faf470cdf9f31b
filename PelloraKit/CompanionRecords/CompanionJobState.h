#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// State of a companion job. Which states count as finished is the transitions' business.
enum class CompanionJobState { queued, running, completed, failed, cancelled, expired };

constexpr std::array<RawName<CompanionJobState>, 6> rawNames(CompanionJobState)
{
    return {{{CompanionJobState::queued, "queued"},
             {CompanionJobState::running, "running"},
             {CompanionJobState::completed, "completed"},
             {CompanionJobState::failed, "failed"},
             {CompanionJobState::cancelled, "cancelled"},
             {CompanionJobState::expired, "expired"}}};
}

}  // namespace pellora
