/*
 * Defines the ways an attempt can end, with a compile-time table that pairs each case with its
 * text.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// How a processing attempt ended.
enum class ProcessingAttemptOutcome { ready, pendingSummary, insufficient, failed, cancelled };

// The parameter has no name because only its type matters: it selects this overload for the
// enumeration.
constexpr std::array<RawName<ProcessingAttemptOutcome>, 5> rawNames(ProcessingAttemptOutcome)
{
    // The additional brace pair is for the built-in array that std::array wraps.
    return {{{ProcessingAttemptOutcome::ready, "ready"},
             {ProcessingAttemptOutcome::pendingSummary, "pendingSummary"},
             {ProcessingAttemptOutcome::insufficient, "insufficient"},
             {ProcessingAttemptOutcome::failed, "failed"},
             {ProcessingAttemptOutcome::cancelled, "cancelled"}}};
}

}  // namespace pellora
