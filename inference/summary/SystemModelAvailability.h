#pragma once

#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

class LanguageModelAvailability;
class SystemLanguageModel;

// Whether the system language model can be used, in the system's own vocabulary; the raw texts
// are the case names. The worker shows a status built from the raw text of anything but
// `available`.
enum class SystemModelAvailability {
    available,
    notEnabled,   // the user has not turned the system model on
    notReady,     // the model is not ready yet
    notEligible,  // this machine cannot run it
    unavailable,  // any other reason
};

constexpr std::array<RawName<SystemModelAvailability>, 5> rawNames(SystemModelAvailability)
{
    return {{{SystemModelAvailability::available, "available"},
             {SystemModelAvailability::notEnabled, "notEnabled"},
             {SystemModelAvailability::notReady, "notReady"},
             {SystemModelAvailability::notEligible, "notEligible"},
             {SystemModelAvailability::unavailable, "unavailable"}}};
}

// The system's verdict translated.
SystemModelAvailability systemModelAvailability(const LanguageModelAvailability& availability);
// The default system model's availability now, read anew on every call.
SystemModelAvailability currentSystemModelAvailability();

}  // namespace pellora
