#pragma once

#include "inference/summary/CompanionModelDownloading.h"
#include "inference/summary/ModelHubHosts.h"
#include "platform/network/UrlRequest.h"

#include <chrono>

namespace pellora {

// Model files over HTTPS with libcurl: one easy handle per call, driven on the calling thread
// until the file is complete. A plain GET: no cookies, credentials, netrc, proxy or
// Accept-Encoding. Redirects are followed by hand, each target judged by the hub address policy (a
// refused one ends as the redirect's own response, so network), at most maximumRedirects of them.
// Only the final response's body is written to the destination, guarded by ModelDownloadDelegate.
//
// A destination that already holds N bytes (0 < N < expected) is continued with
// "Range: bytes=N-". A 206 counts only with "Content-Range: bytes N-(expected-1)/expected"; a 200
// answer replaces the held bytes with its body (the server started again); a 206 of any other
// range, or a 416, empties the file and asks once more without a range. A destination of exactly
// the expected size is left for the caller's digest check without a request; a larger one is
// emptied. The file keeps what it received when the call fails.
//
// After the transfer, in order: a stop → CancellationError; a final status other than the 200 or
// the accepted 206, or a final address outside the policy → network; a size other than expected
// → invalidModel.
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
