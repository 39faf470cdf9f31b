#pragma once

#include "PelloraShareCore/ShareSupport/BookmarkImageFetching.h"
#include "PelloraShareCore/ShareSupport/GuardedHopLoader.h"

namespace pellora {

// The production image fetcher: one image URL over http or https on the guarded loader.
//   - The scheme is checked before any network traffic (http stays http).
//   - Every hop, redirects included, reaches public addresses only and is pinned to them: image
//     URLs come from pages and restored backups.
//   - Only an "Accept" header; 20 s to connect and without progress, 40 s over all hops.
//   - A 2xx status and at most 10,485,760 decoded body bytes: an identity-coded Content-Length
//     above that is refused before the body, and the download ends at the first byte beyond it.
// Immutable; serves concurrent fetches on the calling thread's event loop.
class HttpBookmarkImageFetcher final : public BookmarkImageFetching {
public:
    static constexpr qint64 maximumResponseBytes = 10'485'760;
    static constexpr const char* acceptHeader = "image/*,*/*;q=0.8";

    // The product's limits: 20 s connect and idle, 40 s over the whole download.
    static UrlLoadingLimits defaultLimits();

    HttpBookmarkImageFetcher();
    explicit HttpBookmarkImageFetcher(GuardedHopLoader::Configuration configuration);

    // Throws BookmarkImageFetchError unsupportedURL (no scheme, or neither http nor https),
    // httpStatus, emptyBody or responseTooLarge(10485760); the loader's errors otherwise (see
    // GuardedHopLoader::load).
    QCoro::Task<QByteArray> fetchImageData(QString url, std::stop_token stop) override;

private:
    GuardedHopLoader loader_;
};

}  // namespace pellora
