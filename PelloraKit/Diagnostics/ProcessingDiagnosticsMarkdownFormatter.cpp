/*
 * Writes a bookmark's processing history as a Markdown report. The header fields come first, then
 * one numbered section per attempt with a bullet for each phase and nested bullets for failure
 * details and ladder attempts. Wording for attempts, phases and outcomes comes from the
 * presentation functions, while this code decides layout and order. Lines are collected in a list
 * and joined once at the end.
 */
#include "PelloraKit/Diagnostics/ProcessingDiagnosticsMarkdownFormatter.h"

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsPresentation.h"

namespace pellora::ProcessingDiagnosticsMarkdownFormatter {

namespace {
// A phase without an outcome gets "…", so an unfinished phase is not mistaken for a failed one.
QString mark(std::optional<PhaseOutcome> outcome)
{
    if (!outcome)
        return QStringLiteral("…");
    return *outcome == PhaseOutcome::succeeded ? QStringLiteral("✓") : QStringLiteral("✕");
}
}  // namespace

QString markdown(const ProcessingDiagnosticsReportHeader& header, const std::vector<ProcessingAttempt>& attempts)
{
    namespace Presentation = ProcessingDiagnosticsPresentation;
    QStringList lines{
        QStringLiteral("## Pellora 処理診断"),
        QString(),
        QStringLiteral("- URL: ") + header.url,
        QStringLiteral("- タイトル: ") + header.title,
        QStringLiteral("- ステータス: ") + localizedName(header.status),
    };
    if (header.failureReason)
        lines << QStringLiteral("- 失敗理由: ") + *header.failureReason;
    lines << QStringLiteral("- アプリ: ") + header.appVersion << QStringLiteral("- OS: ") + header.osVersion
          << QString();
    // Returns early with a notice in place of sections; this text ends without a line break.
    if (attempts.empty()) {
        lines << QStringLiteral("診断記録はありません。");
        return lines.join(QLatin1Char('\n'));
    }
    // Raised before use, so the first section is number 1. It counts positions in the given vector
    // and is not stored with the attempt.
    qint64 number = 0;
    for (const ProcessingAttempt& attempt : attempts) {
        lines << QStringLiteral("### 試行 ") + QString::number(++number) + QStringLiteral(": ")
                + Presentation::attemptSummary(attempt);
        lines << QString();
        lines << QStringLiteral("- policyVersion: ")
                + (attempt.extractionPolicyVersion ? QString::number(*attempt.extractionPolicyVersion)
                                                   : QStringLiteral("nil"));
        for (const PhaseRecord& phase : attempt.phases) {
            lines << QStringLiteral("- ") + mark(phase.outcome) + QLatin1Char(' ')
                    + Presentation::phaseLabel(phase.phase) + QStringLiteral(": ") + Presentation::phaseSummary(phase);
            // An empty detail is skipped as well, which avoids a bullet with nothing after its
            // label. The two leading spaces nest the bullet under its phase.
            if (phase.failure && phase.failure->detail && !phase.failure->detail->isEmpty())
                lines << QStringLiteral("  - detail: ") + *phase.failure->detail;
            // Only summarization metrics hold ladder attempts; for other kinds the pointer is null
            // and no nested lines follow.
            if (phase.metrics)
                if (const auto* summarization = phase.metrics->asSummarization())
                    for (const LadderAttempt& ladder : summarization->attempts)
                        lines << QStringLiteral("  - ") + toRaw(ladder.mode) + QLatin1Char(' ')
                                + QString::number(ladder.inputCharacters) + QStringLiteral(" 文字 → ")
                                + Presentation::ladderOutcomeLabel(ladder.outcome)
                                + (ladder.detail ? QStringLiteral(" (") + *ladder.detail + QLatin1Char(')')
                                                 : QString());
        }
        // Separates the sections. After the last one it makes the joined text end in a line break.
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace pellora::ProcessingDiagnosticsMarkdownFormatter
