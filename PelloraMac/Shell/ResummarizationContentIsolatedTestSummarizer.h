#pragma once

#include "PelloraKit/LibraryAI/Summarizer.h"

namespace pellora {

// Re-summarisation test runs with the AI switch: summarises only the seeded summary bookmark's
// title together with the re-summarisation extractor's text, so a run that passes anything else
// (the fetched title, say) fails with IsolatedResummarizationTestError. Classification is
// unavailable.
class ResummarizationContentIsolatedTestSummarizer final : public Summarizer {
public:
    // "再要約後のテスト要約", "その他", the one tag "更新タグ".
    static SummaryResult result();
    // The checks of summarize(): throws IsolatedResummarizationTestError.
    static void check(const QString& title, const QString& text);

    bool isAvailable() const override { return true; }
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override;
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override;
};

}  // namespace pellora
