#pragma once

#include "platform/foundation/RawValue.h"

namespace pellora {

// What started a processing attempt.
enum class ProcessingTrigger { automatic, manualRetry, manualResummarization, reprocessAll, companionResult };
// How an attempt ended.
enum class ProcessingAttemptOutcome { ready, pendingSummary, insufficient, failed, cancelled };
// How one phase of an attempt ended.
enum class PhaseOutcome { succeeded, failed };
// The AI operation of a summarizing phase.
enum class AIProcessingOperation { summarization, classification, replacement };

QString toRaw(ProcessingTrigger value);
QString toRaw(ProcessingAttemptOutcome value);
QString toRaw(PhaseOutcome value);
QString toRaw(AIProcessingOperation value);
template <>
std::optional<ProcessingTrigger> fromRaw<ProcessingTrigger>(const QString& raw);
template <>
std::optional<ProcessingAttemptOutcome> fromRaw<ProcessingAttemptOutcome>(const QString& raw);
template <>
std::optional<PhaseOutcome> fromRaw<PhaseOutcome>(const QString& raw);
template <>
std::optional<AIProcessingOperation> fromRaw<AIProcessingOperation>(const QString& raw);

}  // namespace pellora
