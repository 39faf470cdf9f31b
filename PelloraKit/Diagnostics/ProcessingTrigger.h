/*
 * Ties each kind of processing start to a fixed text name, through a rawNames overload chosen by
 * the type of its unnamed argument.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What started a processing attempt.
enum class ProcessingTrigger { automatic, manualRetry, manualResummarization, reprocessAll, companionResult };

constexpr std::array<RawName<ProcessingTrigger>, 5> rawNames(ProcessingTrigger)
{
    // The count is part of the return type, so a new enumerator needs a row here and a larger
    // count.
    return {{{ProcessingTrigger::automatic, "automatic"},
             {ProcessingTrigger::manualRetry, "manualRetry"},
             {ProcessingTrigger::manualResummarization, "manualResummarization"},
             {ProcessingTrigger::reprocessAll, "reprocessAll"},
             {ProcessingTrigger::companionResult, "companionResult"}}};
}

}  // namespace pellora
