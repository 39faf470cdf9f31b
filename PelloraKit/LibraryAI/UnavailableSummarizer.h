#pragma once

#include "PelloraKit/LibraryAI/Summarizer.h"

namespace pellora {

// A summarizer that never works: unavailable, and every request fails with `unavailable` at once.
class UnavailableSummarizer final : public Summarizer {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<SummaryResult> summarize(QString title, QString text, QStringList categories,
                                         ProcessingDiagnosticsContext context, std::stop_token stop) override;
    QCoro::Task<BookmarkClassificationResult> classify(QString title, QString text, QStringList categories,
                                                       ProcessingDiagnosticsContext context,
                                                       std::stop_token stop) override;
};

}  // namespace pellora
