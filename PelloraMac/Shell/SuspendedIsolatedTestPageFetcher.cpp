/*
 * Holds a page fetch open on the clock's sleep; a stop surfaces as an exception from the co_await,
 * so no page is returned then.
 */
#include "PelloraMac/Shell/SuspendedIsolatedTestPageFetcher.h"

#include "platform/foundation/MonotonicClock.h"

namespace pellora {

QCoro::Task<FetchedPage> SuspendedIsolatedTestPageFetcher::fetch(QString url, ProcessingDiagnosticsContext,
                                                                 std::stop_token stop)
{
    auto sleeping = clock_->sleep(suspension, stop);
    co_await std::move(sleeping);
    co_return FetchedPage{QString(), url};
}

}  // namespace pellora
