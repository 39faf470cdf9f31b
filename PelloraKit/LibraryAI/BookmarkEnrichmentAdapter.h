#pragma once

#include "PelloraKit/LibraryAI/BookmarkEnriching.h"

#include <memory>

namespace pellora {

class BookmarkEnrichmentService;

// The library's enrichment service behind BookmarkEnriching. The service files its diagnostics
// under the bookmark's identifier itself, which is the context callers pass.
class BookmarkEnrichmentAdapter final : public BookmarkEnriching {
public:
    explicit BookmarkEnrichmentAdapter(std::shared_ptr<BookmarkEnrichmentService> service);

    QCoro::Task<ExtractedContent> enrich(QString urlString, QUuid bookmarkID, ProcessingDiagnosticsContext context,
                                         std::stop_token stop) override;

private:
    std::shared_ptr<BookmarkEnrichmentService> service_;
};

}  // namespace pellora
