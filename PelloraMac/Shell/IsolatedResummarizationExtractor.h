#pragma once

#include "PelloraKit/Extraction/ContentExtractor.h"

namespace pellora {

// Re-summarisation test runs: ignores the page and returns fixed content, whose title must never
// replace the saved one.
class IsolatedResummarizationExtractor final : public ContentExtractor {
public:
    static inline const QString title = QStringLiteral("Fetched title must not replace saved title");
    // "再要約用の本文です。" 80 times, nothing between.
    static QString sourceText();

    QCoro::Task<ExtractedContent> extract(FetchedPage page, ProcessingDiagnosticsContext context,
                                          std::stop_token stop) override;
};

}  // namespace pellora
