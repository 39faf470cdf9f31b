#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class SharePageMetadataFetchErrorCase { httpStatus, unsupportedURL, invalidResponse, unsupportedContentType };
constexpr std::array<RawName<SharePageMetadataFetchErrorCase>, 4> rawNames(SharePageMetadataFetchErrorCase)
{
    using C = SharePageMetadataFetchErrorCase;
    return {{
        {C::httpStatus, "httpStatus"},
        {C::unsupportedURL, "unsupportedURL"},
        {C::invalidResponse, "invalidResponse"},
        {C::unsupportedContentType, "unsupportedContentType"},
    }};
}

// Why a page's metadata could not be read. Transport failures and the address guard's refusals are
// not wrapped: they reach callers as TransportError, PeerNotAllowedError or HostResolutionError.
class SharePageMetadataFetchError final : public CaseError<SharePageMetadataFetchErrorCase> {
public:
    using CaseError::CaseError;
    static SharePageMetadataFetchError httpStatus(int status);

    // The status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }

    QString typeName() const override { return QStringLiteral("SharePageMetadataFetchError"); }
    QString debugDescription() const override;

    friend bool operator==(const SharePageMetadataFetchError& a, const SharePageMetadataFetchError& b)
    {
        return a.errorCase() == b.errorCase() && a.status_ == b.status_;
    }

private:
    int status_ = 0;
};

}  // namespace pellora
