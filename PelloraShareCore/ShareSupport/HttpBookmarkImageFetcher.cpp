/*
 * Downloads one image into memory under a size limit. fetchImageData() checks the scheme, then
 * lets the guarded loader run all hops with an ImageReceiver, which refuses bad statuses and
 * oversized lengths by throwing from acceptHead() and collects the body in receive(). An overrun
 * in mid-body is only flagged there, so the receiver's state must be examined after the load
 * returns.
 */
#include "PelloraShareCore/ShareSupport/HttpBookmarkImageFetcher.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageFetchError.h"
#include "platform/foundation/Cancellation.h"

namespace pellora {

namespace {

class ImageReceiver final : public UrlTransferReceiver {
public:
    QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token) override
    {
        // Redirects the loader did not follow arrive here too, so a 304 ends as httpStatus(304).
        if (head.status < 200 || head.status > 299)
            throw BookmarkImageFetchError::httpStatus(head.status);
        const auto coding = head.field("Content-Encoding");
        // Content-Length counts the bytes as sent. Only without a coding is that also the decoded
        // size, so for a compressed body the limit is left to receive().
        const bool identity = !coding || coding->isEmpty() || coding->compare("identity", Qt::CaseInsensitive) == 0;
        const auto declared = head.declaredLength();
        if (identity && declared && *declared > HttpBookmarkImageFetcher::maximumResponseBytes)
            throw BookmarkImageFetchError::responseTooLarge(HttpBookmarkImageFetcher::maximumResponseBytes);
        // The check above bounds this reservation to 10 MiB, whatever length the server declares.
        if (identity && declared)
            body.reserve(qsizetype(*declared));
        co_return true;
    }

    bool receive(QByteArrayView chunk) override
    {
        // Tested before appending, so body never grows past the limit: exactly 10,485,760 bytes
        // pass, one more sets the flag and stops the transfer.
        if (body.size() + chunk.size() > HttpBookmarkImageFetcher::maximumResponseBytes) {
            tooLarge = true;
            return false;
        }
        body.append(chunk.data(), chunk.size());
        return true;
    }

    QByteArray body;
    bool tooLarge = false;
};

}  // namespace

UrlLoadingLimits HttpBookmarkImageFetcher::defaultLimits()
{
    return UrlLoadingLimits{.connectTimeout = std::chrono::seconds(20),
                            .idleTimeout = std::chrono::seconds(20),
                            .sessionDeadline = std::chrono::seconds(40)};
}

HttpBookmarkImageFetcher::HttpBookmarkImageFetcher()
    : HttpBookmarkImageFetcher(GuardedHopLoader::Configuration::standard(defaultLimits()))
{}

HttpBookmarkImageFetcher::HttpBookmarkImageFetcher(GuardedHopLoader::Configuration configuration)
    : loader_(std::move(configuration))
{}

QCoro::Task<QByteArray> HttpBookmarkImageFetcher::fetchImageData(QString url, std::stop_token stop)
{
    const auto parsed = UrlComponents::parse(url);
    const QString scheme = parsed && parsed->scheme ? parsed->scheme->toLower() : QString();
    if (scheme != u"http" && scheme != u"https")
        throw BookmarkImageFetchError(BookmarkImageFetchError::Case::unsupportedURL);

    // Held by the frame: the fetcher may be a temporary of the caller.
    const GuardedHopLoader loader = loader_;
    // The load writes into this object through a reference, so it has to live in this frame until
    // the await is over.
    ImageReceiver receiver;
    auto loading = loader.load(std::move(url), {{"Accept", acceptHeader}}, HopAddressGuard::everyHop, receiver, stop);
    co_await std::move(loading);
    checkCancellation(stop);
    // Comes before the empty check: if the very first chunk is over the limit, body is still empty
    // and the error would otherwise be emptyBody.
    if (receiver.tooLarge)
        throw BookmarkImageFetchError::responseTooLarge(maximumResponseBytes);
    if (receiver.body.isEmpty())
        throw BookmarkImageFetchError(BookmarkImageFetchError::Case::emptyBody);
    co_return QByteArray(receiver.body);
}

}  // namespace pellora
