#pragma once

#include "platform/foundation/Error.h"

#include <optional>

namespace pellora {

// Why the page fetcher gave up on an address.
class PageFetchError final : public Error {
public:
    enum class Case {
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

    explicit PageFetchError(Case kind) : case_(kind) {}
    static PageFetchError httpStatus(int status);
    static PageFetchError unsupportedMIMEType(std::optional<QString> contentType);
    static PageFetchError responseTooLarge(qint64 maximumBytes, qint64 receivedBytes);
    static PageFetchError tooManyRedirects(int maximumRedirects);

    Case errorCase() const { return case_; }
    // The response status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }
    const std::optional<QString>& contentType() const { return contentType_; }
    qint64 maximumBytes() const { return maximumBytes_; }
    qint64 receivedBytes() const { return receivedBytes_; }
    int maximumRedirects() const { return maximumRedirects_; }

    QString typeName() const override { return QStringLiteral("PageFetchError"); }
    QString caseName() const override;
    QString debugDescription() const override;

private:
    Case case_;
    int status_ = 0;
    std::optional<QString> contentType_;
    qint64 maximumBytes_ = 0;
    qint64 receivedBytes_ = 0;
    int maximumRedirects_ = 0;
};

}  // namespace pellora
