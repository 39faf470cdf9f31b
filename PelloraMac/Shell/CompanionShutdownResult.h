#pragma once

#include "platform/foundation/RawName.h"

#include <array>

namespace pellora {

// How a shutdown attempt ended. Only `blocked` refuses a quit or a relaunch.
enum class CompanionShutdownResult {
    // The drain finished and the checkpoint after it succeeded: nothing is left running.
    drained,
    // The limit passed first and the checkpoint taken then succeeded: the saved state is
    // consistent although work was still running.
    durableRestart,
    // A checkpoint failed; a later request makes a new attempt.
    blocked,
};

constexpr std::array<RawName<CompanionShutdownResult>, 3> rawNames(CompanionShutdownResult)
{
    return {{{CompanionShutdownResult::drained, "drained"},
             {CompanionShutdownResult::durableRestart, "durableRestart"},
             {CompanionShutdownResult::blocked, "blocked"}}};
}

}  // namespace pellora
