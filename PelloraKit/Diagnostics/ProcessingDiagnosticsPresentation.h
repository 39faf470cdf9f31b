#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttempt.h"
#include "platform/foundation/Locale.h"

namespace pellora {

// Short texts of the diagnostics records: localised labels ("diagnostics.*" of the kit catalog),
// one line per attempt and per phase, the retry ladder in one line, and compact byte sizes. The
// detail wording is fixed Japanese. Labels inside the summaries use the current locale.
namespace ProcessingDiagnosticsPresentation {

QString phaseLabel(BookmarkProcessingPhase phase, const std::optional<Locale>& locale = std::nullopt);
QString triggerLabel(ProcessingTrigger trigger, const std::optional<Locale>& locale = std::nullopt);
QString outcomeLabel(ProcessingAttemptOutcome outcome, const std::optional<Locale>& locale = std::nullopt);
QString ladderOutcomeLabel(LadderAttempt::Outcome outcome, const std::optional<Locale>& locale = std::nullopt);

// Trigger · start "M/d HH:mm" · duration "%.1f秒" · outcome.
QString attemptSummary(const ProcessingAttempt& attempt);
// The phase's measurements, and its failure's qualified name when it failed; may be empty.
QString phaseSummary(const PhaseRecord& phase);
// Absent when the metrics hold no ladder attempt.
std::optional<QString> ladderSummary(const SummarizationMetrics& metrics);
// "1023B", "1KB", "1.5MB".
QString byteCount(qint64 bytes);

// 8,000: en_US_POSIX decimal grouping.
QString formattedCount(qint64 value);

}  // namespace ProcessingDiagnosticsPresentation

}  // namespace pellora
