#pragma once

#include "PelloraKit/Extraction/PageFetcher.h"

namespace pellora {

// Re-summarisation test runs: a fixed small page at the requested URL, at once.
class IsolatedResummarizationPageFetcher final : public PageFetcher {
public:
    static inline const QString html = QStringLiteral("<html><body>UI test</body></html>");

    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override;
};

}  // namespace pellora
