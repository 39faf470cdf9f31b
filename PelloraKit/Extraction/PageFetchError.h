#pragma once

#include "PelloraKit/Library/ClassifiedProcessingError.h"
#include "PelloraKit/Library/LocalizedError.h"
#include "platform/foundation/CaseError.h"
#include "platform/network/TransportError.h"

#include <array>
#include <exception>
#include <optional>

namespace pellora {

enum class PageFetchErrorCase {
    httpStatus,
    unsupportedMIMEType,
    responseTooLarge,
    tooManyRedirects,
    invalidURL,
    addressNotPublic,
    dnsResolutionFailed,
    dnsResolutionTimedOut,
    invalidResponse,
    emptyBody,
    decodingFailed,
};
constexpr std::array<RawName<PageFetchErrorCase>, 11> rawNames(PageFetchErrorCase)
{
    using C = PageFetchErrorCase;
    return {{
        {C::httpStatus, "httpStatus"},
        {C::unsupportedMIMEType, "unsupportedMIMEType"},
        {C::responseTooLarge, "responseTooLarge"},
        {C::tooManyRedirects, "tooManyRedirects"},
        {C::invalidURL, "invalidURL"},
        {C::addressNotPublic, "addressNotPublic"},
        {C::dnsResolutionFailed, "dnsResolutionFailed"},
        {C::dnsResolutionTimedOut, "dnsResolutionTimedOut"},
        {C::invalidResponse, "invalidResponse"},
        {C::emptyBody, "emptyBody"},
        {C::decodingFailed, "decodingFailed"},
    }};
}

// Why the page fetcher gave up on an address. Failures of the transport itself are not wrapped:
// they reach callers as TransportError.
class PageFetchError final : public CaseError<PageFetchErrorCase>,
                             public LocalizedError,
                             public ClassifiedProcessingError {
public:
    // The transport failures that may pass on a later try.
    static constexpr std::array<TransportError::Case, 8> transientURLErrorCodes{
        TransportError::Case::timedOut,
        TransportError::Case::cannotFindHost,
        TransportError::Case::cannotConnectToHost,
        TransportError::Case::networkConnectionLost,
        TransportError::Case::dnsLookupFailed,
        TransportError::Case::notConnectedToInternet,
        TransportError::Case::dataNotAllowed,
        TransportError::Case::internationalRoamingOff,
    };

    using CaseError::CaseError;
    static PageFetchError httpStatus(int status);
    static PageFetchError unsupportedMIMEType(std::optional<QString> contentType);
    static PageFetchError responseTooLarge(qint64 maximumBytes, qint64 receivedBytes);
    static PageFetchError tooManyRedirects(int maximumRedirects);

    // The response status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }
    // The lower-cased MIME type of `unsupportedMIMEType`, absent when the response had none.
    const std::optional<QString>& contentType() const { return contentType_; }
    qint64 maximumBytes() const { return maximumBytes_; }
    // `actualAtLeast` of `responseTooLarge`: the declared length or the bytes received.
    qint64 receivedBytes() const { return receivedBytes_; }
    int maximumRedirects() const { return maximumRedirects_; }

    // Whether a fetch that failed so may succeed later: name resolution failures of the guard and
    // the transient transport failures above. Everything else, cancellation included, is final.
    static bool isTransient(const std::exception& error);

    // The user-facing text through the kit catalog's platform lookup in the current locale, keys
    // "error.pageFetch.<…>" with their arguments (a missing MIME type is the text of
    // "error.pageFetch.noContentType"). The second form reads another bundle's catalog.
    QString errorDescription() const override;
    QString errorDescription(const QString& bundlePath) const;
    // By the case; an HTTP status by its class (403, 404, 429, 5xx).
    BookmarkProcessingFailure::Kind processingFailureKind() const override;

    QString typeName() const override { return QStringLiteral("PageFetchError"); }
    QString debugDescription() const override;

    // The same case with equal associated values.
    friend bool operator==(const PageFetchError& a, const PageFetchError& b);

private:
    int status_ = 0;
    std::optional<QString> contentType_;
    qint64 maximumBytes_ = 0;
    qint64 receivedBytes_ = 0;
    int maximumRedirects_ = 0;
};

}  // namespace pellora
