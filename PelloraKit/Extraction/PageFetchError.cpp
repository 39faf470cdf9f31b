/*
 * Builds the errors that carry values, judges which failures may pass on a later try, and turns an
 * error into user-facing text, a failure kind for bookmark processing or a debug string. Each
 * factory sets the case first and then only the fields that belong to it, so the rest keep the
 * defaults given in the header. The readers switch on the case before they touch a field, which
 * means a new case has to be considered in each switch here.
 */
#include "PelloraKit/Extraction/PageFetchError.h"

#include "PelloraKit/Library/KitLocalization.h"

#include <algorithm>

namespace pellora {

// The status is stored without a range check; it is sorted only later, in processingFailureKind.
PageFetchError PageFetchError::httpStatus(int status)
{
    PageFetchError error(Case::httpStatus);
    error.status_ = status;
    return error;
}

// An absent type stays distinct from an empty one: errorDescription and debugDescription put their
// substitute only in place of the absent one.
PageFetchError PageFetchError::unsupportedMIMEType(std::optional<QString> contentType)
{
    PageFetchError error(Case::unsupportedMIMEType);
    error.contentType_ = std::move(contentType);
    return error;
}

// Both parameters have the same type, so swapped arguments would still compile: the limit comes
// first, the received size second.
PageFetchError PageFetchError::responseTooLarge(qint64 maximumBytes, qint64 receivedBytes)
{
    PageFetchError error(Case::responseTooLarge);
    error.maximumBytes_ = maximumBytes;
    error.receivedBytes_ = receivedBytes;
    return error;
}

PageFetchError PageFetchError::tooManyRedirects(int maximumRedirects)
{
    PageFetchError error(Case::tooManyRedirects);
    error.maximumRedirects_ = maximumRedirects;
    return error;
}

// Goes by the dynamic type, so the error has to arrive as a reference to the original object; a
// copy sliced to std::exception would match neither cast and count as final.
bool PageFetchError::isTransient(const std::exception& error)
{
    if (const auto* pageFetch = dynamic_cast<const PageFetchError*>(&error))
        return pageFetch->errorCase() == Case::dnsResolutionFailed
            || pageFetch->errorCase() == Case::dnsResolutionTimedOut;
    if (const auto* transport = dynamic_cast<const TransportError*>(&error))
        return std::find(transientURLErrorCodes.begin(), transientURLErrorCodes.end(), transport->errorCase())
            != transientURLErrorCodes.end();
    return false;
}

QString PageFetchError::errorDescription() const
{
    return errorDescription(KitLocalization::kitBundlePath());
}

QString PageFetchError::errorDescription(const QString& bundlePath) const
{
    // Arguments fill the placeholders of the key in order, so their number and order must follow
    // the key.
    const auto text = [&bundlePath](const char* key, std::vector<LocalizationValue::Argument> arguments = {}) {
        return KitLocalization::localized(LocalizationValue{QLatin1String(key), std::move(arguments)}, std::nullopt,
                                          bundlePath);
    };
    switch (errorCase()) {
    case Case::httpStatus: return text("error.pageFetch.httpStatus %lld", {qint64(status_)});
    case Case::unsupportedMIMEType:
        // The value_or argument is evaluated first, so the fallback phrase is looked up even when
        // a type is present and then dropped.
        return text("error.pageFetch.unsupportedMIME %@",
                    {contentType_.value_or(text("error.pageFetch.noContentType"))});
    case Case::responseTooLarge: return text("error.pageFetch.tooLarge %lld %lld", {maximumBytes_, receivedBytes_});
    case Case::tooManyRedirects: return text("error.pageFetch.tooManyRedirects %lld", {qint64(maximumRedirects_)});
    case Case::invalidURL: return text("error.pageFetch.invalidURL");
    case Case::addressNotPublic: return text("error.pageFetch.addressNotPublic");
    case Case::dnsResolutionFailed: return text("error.pageFetch.dnsFailed");
    case Case::dnsResolutionTimedOut: return text("error.pageFetch.dnsTimedOut");
    case Case::invalidResponse: return text("error.pageFetch.invalidResponse");
    case Case::emptyBody: return text("error.pageFetch.emptyBody");
    case Case::decodingFailed: return text("error.pageFetch.decodingFailed");
    }
    // The switch has no default, so a compiler can warn about an enumerator left out of it.
    return caseName();
}

BookmarkProcessingFailure::Kind PageFetchError::processingFailureKind() const
{
    using Kind = BookmarkProcessingFailure::Kind;
    switch (errorCase()) {
    // Single codes are tested before the range, whose two ends are included: 429 gives
    // rateLimited, 500 and 599 give serverUnavailable, while 401 and 410 fall through to unknown.
    case Case::httpStatus: {
        if (status_ == 403)
            return Kind::accessDenied;
        if (status_ == 404)
            return Kind::notFound;
        if (status_ == 429)
            return Kind::rateLimited;
        if (status_ >= 500 && status_ <= 599)
            return Kind::serverUnavailable;
        return Kind::unknown;
    }
    case Case::unsupportedMIMEType:
    case Case::responseTooLarge:
    case Case::decodingFailed: return Kind::unsupportedContent;
    case Case::emptyBody: return Kind::insufficientContent;
    case Case::dnsResolutionFailed:
    case Case::dnsResolutionTimedOut: return Kind::network;
    case Case::tooManyRedirects:
    case Case::invalidURL:
    case Case::addressNotPublic:
    case Case::invalidResponse: return Kind::unknown;
    }
    return Kind::unknown;
}

QString PageFetchError::debugDescription() const
{
    switch (errorCase()) {
    case Case::httpStatus: return QStringLiteral("httpStatus(%1)").arg(status_);
    case Case::unsupportedMIMEType:
        return QStringLiteral("unsupportedMIMEType(%1)").arg(contentType_.value_or(QStringLiteral("nil")));
    case Case::responseTooLarge:
        // Chained arg calls fill the lowest marker first, so a limit of 10 and 12 received bytes
        // print as "responseTooLarge(maximum: 10, received: 12)".
        return QStringLiteral("responseTooLarge(maximum: %1, received: %2)").arg(maximumBytes_).arg(receivedBytes_);
    case Case::tooManyRedirects: return QStringLiteral("tooManyRedirects(%1)").arg(maximumRedirects_);
    // A new case that carries values prints only its name until it gets a branch above.
    default: return caseName();
    }
}

// Comparing every field works for each case because unused fields hold the same defaults on both
// sides: two httpStatus(404) errors are equal, httpStatus(404) and httpStatus(500) are not.
bool operator==(const PageFetchError& a, const PageFetchError& b)
{
    return a.errorCase() == b.errorCase() && a.status_ == b.status_ && a.contentType_ == b.contentType_
        && a.maximumBytes_ == b.maximumBytes_ && a.receivedBytes_ == b.receivedBytes_
        && a.maximumRedirects_ == b.maximumRedirects_;
}

}  // namespace pellora
