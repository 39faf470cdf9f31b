#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// How one phase of a processing attempt ended.
enum class PhaseOutcome { succeeded, failed };

constexpr std::array<RawName<PhaseOutcome>, 2> rawNames(PhaseOutcome)
{
    return {{{PhaseOutcome::succeeded, "succeeded"}, {PhaseOutcome::failed, "failed"}}};
}

}  // namespace pellora
