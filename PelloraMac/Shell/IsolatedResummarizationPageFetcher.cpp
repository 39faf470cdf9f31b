/*
 * Answers each fetch with the same constant HTML and echoes the requested URL back, without
 * network access.
 */
#include "PelloraMac/Shell/IsolatedResummarizationPageFetcher.h"

namespace pellora {

QCoro::Task<FetchedPage> IsolatedResummarizationPageFetcher::fetch(QString url, ProcessingDiagnosticsContext,
                                                                   std::stop_token)
{
    co_return FetchedPage{html, url};
}

}  // namespace pellora
