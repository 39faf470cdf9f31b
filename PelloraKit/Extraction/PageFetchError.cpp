#include "PelloraKit/Extraction/PageFetchError.h"

#include <array>

namespace pellora {

namespace {
constexpr std::array<const char*, 11> caseNames{
    "httpStatus",      "unsupportedMIMEType", "responseTooLarge",    "tooManyRedirects",
    "invalidURL",      "addressNotPublic",    "dnsResolutionFailed", "dnsResolutionTimedOut",
    "invalidResponse", "emptyBody",           "decodingFailed",
};
}  // namespace

PageFetchError PageFetchError::httpStatus(int status)
{
    PageFetchError error(Case::httpStatus);
    error.status_ = status;
    return error;
}

PageFetchError PageFetchError::unsupportedMIMEType(std::optional<QString> contentType)
{
    PageFetchError error(Case::unsupportedMIMEType);
    error.contentType_ = std::move(contentType);
    return error;
}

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

QString PageFetchError::caseName() const
{
    return QLatin1String(caseNames[size_t(case_)]);
}

QString PageFetchError::debugDescription() const
{
    switch (case_) {
    case Case::httpStatus: return QStringLiteral("httpStatus(%1)").arg(status_);
    case Case::unsupportedMIMEType:
        return QStringLiteral("unsupportedMIMEType(%1)").arg(contentType_.value_or(QStringLiteral("nil")));
    case Case::responseTooLarge:
        return QStringLiteral("responseTooLarge(maximum: %1, received: %2)").arg(maximumBytes_).arg(receivedBytes_);
    case Case::tooManyRedirects: return QStringLiteral("tooManyRedirects(%1)").arg(maximumRedirects_);
    default: return caseName();
    }
}

}  // namespace pellora
