#include "inference/summary/SystemModelAvailability.h"

#include "platform/languagemodel/LanguageModelAvailability.h"
#include "platform/languagemodel/SystemLanguageModel.h"

namespace pellora {

SystemModelAvailability systemModelAvailability(const LanguageModelAvailability& availability)
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    const auto reason = availability.unavailableReason();
    if (!reason)
        return SystemModelAvailability::available;
    switch (*reason) {
    case Reason::deviceNotEligible: return SystemModelAvailability::notEligible;
    case Reason::notEnabled: return SystemModelAvailability::notEnabled;
    case Reason::modelNotReady: return SystemModelAvailability::notReady;
    case Reason::other: break;
    }
    return SystemModelAvailability::unavailable;
}

SystemModelAvailability currentSystemModelAvailability()
{
    return systemModelAvailability(SystemLanguageModel::defaultModel()->availability());
}

}  // namespace pellora
