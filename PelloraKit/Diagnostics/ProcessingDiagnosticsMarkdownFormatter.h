#pragma once

#include "PelloraKit/Diagnostics/ProcessingAttempt.h"
#include "PelloraKit/Library/ProcessingStatus.h"

namespace pellora {

// What the caller shows at the top of a diagnostics report.
struct ProcessingDiagnosticsReportHeader {
    QString url{};
    QString title{};
    ProcessingStatus status = ProcessingStatus::pending;
    std::optional<QString> failureReason{};
    QString appVersion{};
    QString osVersion{};
};

// A bookmark's processing history as a Japanese Markdown text.
namespace ProcessingDiagnosticsMarkdownFormatter {

// Lines joined by "\n"; attempts and phases in the order given. Field texts are copied unchanged.
QString markdown(const ProcessingDiagnosticsReportHeader& header, const std::vector<ProcessingAttempt>& attempts);

}  // namespace ProcessingDiagnosticsMarkdownFormatter

}  // namespace pellora
