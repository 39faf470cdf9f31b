/*
 * Forwards enrichment requests to the shared service, dropping the diagnostics context and passing
 * the stop token on.
 */
#include "PelloraKit/LibraryAI/BookmarkEnrichmentAdapter.h"

#include "PelloraKit/Extraction/BookmarkEnrichmentService.h"

namespace pellora {

BookmarkEnrichmentAdapter::BookmarkEnrichmentAdapter(std::shared_ptr<BookmarkEnrichmentService> service)
    : service_(std::move(service))
{}

QCoro::Task<ExtractedContent> BookmarkEnrichmentAdapter::enrich(QString urlString, QUuid bookmarkID,
                                                                ProcessingDiagnosticsContext, std::stop_token stop)
{
    // This copy lives in the coroutine frame and keeps the service alive while suspended, even if
    // the adapter is destroyed.
    const auto service = service_;
    auto enriching = service->enrich(std::move(urlString), bookmarkID, stop);
    co_return co_await enriching;
}

}  // namespace pellora
