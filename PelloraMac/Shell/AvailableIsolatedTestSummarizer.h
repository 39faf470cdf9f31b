#pragma once

#include "PelloraKit/LibraryAI/Summarizer.h"

namespace pellora {

// Test runs with the AI switch: available, and every summary is the same fixed one ("テスト要約",
// "その他", no tags); classification is unavailable.
class AvailableIsolatedTestSummarizer final : public Summarizer {
public:
    static SummaryResult result();

    bool isAvailable() const override { return true; }
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override;
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override;
};

}  // namespace pellora
