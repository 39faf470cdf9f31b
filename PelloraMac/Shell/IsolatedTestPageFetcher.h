#pragma once

#include "PelloraKit/Extraction/PageFetcher.h"

namespace pellora {

// Test runs' fetcher: every fetch fails at once with PageFetchError emptyBody, so no test run
// reaches the network.
class IsolatedTestPageFetcher final : public PageFetcher {
public:
    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override;
};

}  // namespace pellora
