#pragma once

#include "inference/summary/CompanionModelDownloading.h"
#include "inference/summary/ModelHubHosts.h"
#include "platform/network/UrlRequest.h"

#include <chrono>

namespace pellora {

// Model files over HTTPS with libcurl: one easy handle per call, driven on the calling thread
// until the file is complete. A plain GET: no cookies, credentials, netrc, proxy, Accept-Encoding
// or Range. Redirects are followed by hand, each target judged by the hub address policy (a
// refused one ends as the redirect's own response, so network), at most maximumRedirects of them.
// Only the final response's body is written, into ".partial-<UUID>" beside the destination, and
// guarded by ModelDownloadDelegate; that file is gone when the call returns, by whatever path.
// After the transfer, in order: a stop → CancellationError; a status other than exactly 200 or a
// final address outside the policy → network; a size other than expected → invalidModel; then
// the file is moved to the destination without replacing anything there.
class CompanionModelHTTPDownload final : public CompanionModelDownloading {
public:
    struct Options {
        // The connect limit and the longest time without a byte received.
        std::chrono::seconds stallTimeout{60};
        // The whole call, redirects included, by curl's own timers.
        std::chrono::seconds totalTimeout{86400};
        // Test seams: a CA bundle and CURLOPT_CONNECT_TO entries.
        UrlLoadingOptions loadingOptions;
    };

    static constexpr int maximumRedirects = 16;

    explicit CompanionModelHTTPDownload(ModelHubHosts hub);
    CompanionModelHTTPDownload(ModelHubHosts hub, Options options);

    void download(const QUrl& from, const QString& to, qint64 expectedBytes, const Progress& progress,
                  const std::stop_token& stop) const override;

    const ModelHubHosts& hub() const { return hub_; }

private:
    ModelHubHosts hub_;
    Options options_;
};

}  // namespace pellora
