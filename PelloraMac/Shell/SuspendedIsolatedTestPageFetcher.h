#pragma once

#include "PelloraKit/Extraction/PageFetcher.h"

#include <chrono>

namespace pellora {

class MonotonicClock;

// A fetch that stays in flight: sleeps an hour on `clock`, then returns an empty page at the
// requested URL. A stop ends it with CancellationError. The clock must outlive its fetches.
class SuspendedIsolatedTestPageFetcher final : public PageFetcher {
public:
    static constexpr std::chrono::seconds suspension{3600};

    explicit SuspendedIsolatedTestPageFetcher(MonotonicClock& clock) : clock_(&clock) {}
    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override;

private:
    MonotonicClock* clock_;
};

}  // namespace pellora
