/*
 * Pairs each AI operation with the raw text that stands for it in the JSON of summarization
 * metrics, where unknown text reads as absent.
 */
#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// The AI operation of a summarizing phase.
enum class AIProcessingOperation { summarization, classification, replacement };

constexpr std::array<RawName<AIProcessingOperation>, 3> rawNames(AIProcessingOperation)
{
    return {{{AIProcessingOperation::summarization, "summarization"},
             {AIProcessingOperation::classification, "classification"},
             {AIProcessingOperation::replacement, "replacement"}}};
}

}  // namespace pellora
