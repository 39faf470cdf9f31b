#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Why an image download gave up. Transport failures and the address guard's refusals are not
// wrapped: they reach callers as TransportError, PeerNotAllowedError or HostResolutionError.
class BookmarkImageFetchError final : public Error {
public:
    enum class Case { httpStatus, responseTooLarge, unsupportedURL, invalidResponse, emptyBody };

    explicit BookmarkImageFetchError(Case kind) : case_(kind) {}
    static BookmarkImageFetchError httpStatus(int status);
    static BookmarkImageFetchError responseTooLarge(qint64 maximumBytes);

    Case errorCase() const { return case_; }
    // The status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }
    // The limit of `responseTooLarge`; 0 for the other cases.
    qint64 maximumBytes() const { return maximumBytes_; }

    QString typeName() const override { return QStringLiteral("BookmarkImageFetchError"); }
    QString caseName() const override;
    QString debugDescription() const override;

    friend bool operator==(const BookmarkImageFetchError& a, const BookmarkImageFetchError& b)
    {
        return a.case_ == b.case_ && a.status_ == b.status_ && a.maximumBytes_ == b.maximumBytes_;
    }

private:
    Case case_;
    int status_ = 0;
    qint64 maximumBytes_ = 0;
};

constexpr std::array<RawName<BookmarkImageFetchError::Case>, 5> rawNames(BookmarkImageFetchError::Case)
{
    using C = BookmarkImageFetchError::Case;
    return {{
        {C::httpStatus, "httpStatus"},
        {C::responseTooLarge, "responseTooLarge"},
        {C::unsupportedURL, "unsupportedURL"},
        {C::invalidResponse, "invalidResponse"},
        {C::emptyBody, "emptyBody"},
    }};
}

}  // namespace pellora
