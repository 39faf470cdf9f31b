/*
 * Reads the metadata of a shared web page from its HTML. fetchMetadata() checks the scheme and
 * runs the guarded loader with a HeadReceiver, which admits only successful HTML responses, notes
 * their charset and feeds the body to a SharePageHeadReader. Once the load has returned, the
 * collected bytes, the charset and the final URL go to the parser through runBlocking. Between
 * these stages a requested stop ends the fetch.
 */
#include "PelloraShareCore/ShareSupport/HttpSharePageMetadataFetcher.h"

#include "PelloraShareCore/Links/UrlComponents.h"
#include "PelloraShareCore/ShareSupport/SharePageHeadReader.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchError.h"
#include "PelloraShareCore/ShareSupport/SharePageMetadataParser.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/RunBlocking.h"

namespace pellora {

namespace {

class HeadReceiver final : public UrlTransferReceiver {
public:
    QCoro::Task<bool> acceptHead(const UrlResponseHead& head, std::stop_token) override
    {
        if (head.status < 200 || head.status > 299)
            throw SharePageMetadataFetchError::httpStatus(head.status);
        const auto mimeType = head.mimeType();
        // A response that names no type is let through; only a stated type other than these two is
        // refused.
        if (mimeType && *mimeType != u"text/html" && *mimeType != u"application/xhtml+xml")
            throw SharePageMetadataFetchError(SharePageMetadataFetchError::Case::unsupportedContentType);
        charset = head.charset();
        co_return true;
    }

    // The reader's answer is passed on as it is, so the reader decides when enough of the page has
    // arrived.
    bool receive(QByteArrayView chunk) override { return reader.append(chunk); }

    SharePageHeadReader reader;
    std::optional<QString> charset;
};

}  // namespace

UrlLoadingLimits HttpSharePageMetadataFetcher::defaultLimits()
{
    return UrlLoadingLimits{.connectTimeout = SharePageMetadataFetchPolicy::requestTimeout,
                            .idleTimeout = SharePageMetadataFetchPolicy::requestTimeout,
                            .sessionDeadline = SharePageMetadataFetchPolicy::resourceTimeout};
}

HttpSharePageMetadataFetcher::HttpSharePageMetadataFetcher()
    : HttpSharePageMetadataFetcher(GuardedHopLoader::Configuration::standard(defaultLimits()))
{}

HttpSharePageMetadataFetcher::HttpSharePageMetadataFetcher(GuardedHopLoader::Configuration configuration,
                                                           QByteArray userAgent)
    : loader_(std::move(configuration)), userAgent_(std::move(userAgent))
{}

QCoro::Task<std::optional<SharePageMetadata>> HttpSharePageMetadataFetcher::fetchMetadata(QString url,
                                                                                          std::stop_token stop)
{
    const auto parsed = UrlComponents::parse(url);
    const QString scheme = parsed && parsed->scheme ? parsed->scheme->toLower() : QString();
    // Checked here so that another scheme is reported as unsupportedURL; the loader would throw a
    // TransportError with badURL for it.
    if (scheme != u"http" && scheme != u"https")
        throw SharePageMetadataFetchError(SharePageMetadataFetchError::Case::unsupportedURL);

    // Held by the frame: the fetcher may be a temporary of the caller.
    const GuardedHopLoader loader = loader_;
    HeadReceiver receiver;
    // The first hop may lead into a local network because the user chose the link, whereas image
    // downloads guard every hop. The receiver is passed by reference and stays in this frame until
    // the load is done.
    auto loading = loader.load(url, {{"User-Agent", userAgent_}, {"Accept", SharePageMetadataFetchPolicy::accept}},
                               HopAddressGuard::afterPublicFirstHop, receiver, stop);
    // After redirects this differs from url, and it is the address the parser is given.
    const QString finalURL = co_await std::move(loading);
    checkCancellation(stop);
    // The closure captures the bytes, charset and URL it needs, rather than reaching into the
    // receiver while the parser works.
    auto parsing = runBlocking(
        [bytes = receiver.reader.bytes(), charset = receiver.charset, finalURL] {
            return SharePageMetadataParser::parse(SharePageMetadataParser::decodeHTML(bytes, charset), finalURL);
        },
        stop);
    std::optional<SharePageMetadata> metadata = co_await std::move(parsing);
    // A stop that arrives during parsing still ends in cancellation, even though metadata is
    // ready.
    checkCancellation(stop);
    co_return metadata;
}

}  // namespace pellora
