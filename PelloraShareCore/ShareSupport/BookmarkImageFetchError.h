#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class BookmarkImageFetchErrorCase { httpStatus, responseTooLarge, unsupportedURL, invalidResponse, emptyBody };
constexpr std::array<RawName<BookmarkImageFetchErrorCase>, 5> rawNames(BookmarkImageFetchErrorCase)
{
    using C = BookmarkImageFetchErrorCase;
    return {{
        {C::httpStatus, "httpStatus"},
        {C::responseTooLarge, "responseTooLarge"},
        {C::unsupportedURL, "unsupportedURL"},
        {C::invalidResponse, "invalidResponse"},
        {C::emptyBody, "emptyBody"},
    }};
}

// Why an image download gave up. Transport failures and the address guard's refusals are not
// wrapped: they reach callers as TransportError, PeerNotAllowedError or HostResolutionError.
class BookmarkImageFetchError final : public CaseError<BookmarkImageFetchErrorCase> {
public:
    using CaseError::CaseError;
    static BookmarkImageFetchError httpStatus(int status);
    static BookmarkImageFetchError responseTooLarge(qint64 maximumBytes);

    // The status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }
    // The limit of `responseTooLarge`; 0 for the other cases.
    qint64 maximumBytes() const { return maximumBytes_; }

    QString typeName() const override { return QStringLiteral("BookmarkImageFetchError"); }
    QString debugDescription() const override;

    friend bool operator==(const BookmarkImageFetchError& a, const BookmarkImageFetchError& b)
    {
        return a.errorCase() == b.errorCase() && a.status_ == b.status_ && a.maximumBytes_ == b.maximumBytes_;
    }

private:
    int status_ = 0;
    qint64 maximumBytes_ = 0;
};

}  // namespace pellora
