#pragma once

#include "PelloraShareCore/ShareSupport/GuardedHopLoader.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchPolicy.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetching.h"

namespace pellora {

// The production metadata fetcher: the head of a shared page over http or https on the guarded
// loader, decoded and parsed on a worker thread.
//   - The scheme is checked before any network traffic (http stays http).
//   - The link the user shared is fetched wherever it points, but a public page cannot redirect
//     the fetch to this machine or its network (HopAddressGuard::afterPublicFirstHop).
//   - Exactly the "User-Agent" and "Accept" headers; 8 s to connect and without progress, 12 s
//     over all hops.
//   - A 2xx status and a MIME type of text/html or application/xhtml+xml (or none) before any body
//     byte is read; then only the head (SharePageHeadReader), at most 1 MiB.
// Immutable; serves concurrent fetches on the calling thread's event loop.
class HttpSharePageMetadataFetcher final : public SharePageMetadataFetching {
public:
    // The product's limits: 8 s connect and idle, 12 s over the whole fetch.
    static UrlLoadingLimits defaultLimits();

    HttpSharePageMetadataFetcher();
    explicit HttpSharePageMetadataFetcher(GuardedHopLoader::Configuration configuration,
                                          QByteArray userAgent = SharePageMetadataFetchPolicy::userAgent);

    const QByteArray& userAgent() const { return userAgent_; }

    // Throws SharePageMetadataFetchError unsupportedURL (before anything is sent), httpStatus or
    // unsupportedContentType; the loader's errors (see GuardedHopLoader::load); CancellationError
    // once `stop` is asked to stop, also when it comes after the head was read.
    QCoro::Task<std::optional<SharePageMetadata>> fetchMetadata(QString url, std::stop_token stop) override;

private:
    GuardedHopLoader loader_;
    QByteArray userAgent_;
};

}  // namespace pellora
