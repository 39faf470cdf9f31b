#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Extraction/PageFetchRecoveryRule.h"
#include "PelloraKit/Extraction/PageFetcher.h"
#include "PelloraKit/Extraction/PageTargetValidator.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/network/UrlRequest.h"

#include <QByteArray>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace pellora {

// The production page fetcher: one HTML page over HTTPS on libcurl, guarded on every hop.
//   - Every URL on the way passes the page-target validation (the first one and each redirect
//     target before anything is sent to them, the final response's URL again before its body is
//     accepted), and each request connects only to the addresses its validation found public.
//   - At most 5 redirects (301, 302, 303, 307, 308 with a Location) per attempt; at most 8 MiB of
//     body (decoded); only text/html and application/xhtml+xml with a 2xx status.
//   - A mobile browser identity first; a desktop attempt follows a mobile 403, 429 or 503, or an
//     app redirect a recovery rule knows.
//   - Each attempt is one ephemeral loading session: 20 s connect and idle limits, 40 s over all
//     of its hops, no cookies, cache or proxy.
//   - A fetch that is not cancelled records exactly one event: fetchCompleted, or fetchFailed with
//     the metrics gathered so far.
// The fetcher is immutable and serves concurrent fetches; it must outlive them. Fetches run on the
// calling thread's event loop (decoding on the global pool).
class HttpPageFetcher final : public PageFetcher {
public:
    static constexpr qint64 maximumResponseBytes = 8'388'608;
    static constexpr int maximumRedirects = 5;
    static constexpr std::array<int, 3> desktopRetryStatusCodes{403, 429, 503};
    static constexpr std::chrono::seconds resolutionTimeout{5};

    // Everything the fetcher is built from. standard() is the product's; tests replace the
    // resolver, timing, address policy, limits and loading options.
    struct Configuration {
        std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics;
        std::shared_ptr<HostAddressResolving> resolver;
        std::shared_ptr<HostAddressResolutionTiming> resolutionTiming;
        std::shared_ptr<const AddressPolicy> addressPolicy;
        std::vector<std::shared_ptr<const PageFetchRecoveryRule>> recoveryRules;
        // Where each attempt reads the preferred languages; none: the kit's provider.
        std::shared_ptr<const LocaleProvider> localeProvider{};
        UrlLoadingLimits limits{};
        UrlLoadingOptions loadingOptions{};
        // Measures each attempt's deadline.
        const MonotonicClock* clock = nullptr;

        // The system resolver under a 5 s limit on the continuous clock, the public-address
        // policy, the default recovery rules, the product's limits.
        static Configuration standard(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);
    };

    explicit HttpPageFetcher(std::shared_ptr<ProcessingDiagnosticsRecording> diagnostics);
    explicit HttpPageFetcher(Configuration configuration);

    // One SocialAppRedirectRecoveryRule with the kit's site hosts.
    static std::vector<std::shared_ptr<const PageFetchRecoveryRule>> defaultRecoveryRules();
    static QByteArray userAgent(PageFetchUserAgentProfile profile);

    QCoro::Task<FetchedPage> fetch(QString url, ProcessingDiagnosticsContext context, std::stop_token stop) override;

private:
    QCoro::Task<FetchedPage> fetchWithRecovery(QString url, FetchMetrics& metrics, std::stop_token stop) const;
    QCoro::Task<FetchedPage> performAttempt(QString url, PageFetchUserAgentProfile profile, FetchMetrics& metrics,
                                            std::stop_token stop) const;
    std::vector<std::pair<QByteArray, QByteArray>> requestHeaders(PageFetchUserAgentProfile profile) const;

    Configuration configuration_;
    PageTargetValidator validator_;
};

}  // namespace pellora
