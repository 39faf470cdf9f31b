/*
 * Fails a page fetch through the returned task, without looking at the URL, context or stop token.
 */
#include "PelloraMac/Shell/IsolatedTestPageFetcher.h"

#include "PelloraKit/Extraction/PageFetchError.h"

namespace pellora {

QCoro::Task<FetchedPage> IsolatedTestPageFetcher::fetch(QString, ProcessingDiagnosticsContext, std::stop_token)
{
    throw PageFetchError(PageFetchError::Case::emptyBody);
    // Not reached, but co_return makes this a coroutine, so the exception arrives at the co_await
    // and not at the call.
    co_return FetchedPage{};
}

}  // namespace pellora
