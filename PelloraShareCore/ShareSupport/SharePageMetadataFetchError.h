#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// Why a page's metadata could not be read. Transport failures and the address guard's refusals are
// not wrapped: they reach callers as TransportError, PeerNotAllowedError or HostResolutionError.
class SharePageMetadataFetchError final : public Error {
public:
    enum class Case { httpStatus, unsupportedURL, invalidResponse, unsupportedContentType };

    explicit SharePageMetadataFetchError(Case kind) : case_(kind) {}
    static SharePageMetadataFetchError httpStatus(int status);

    Case errorCase() const { return case_; }
    // The status of `httpStatus`; 0 for the other cases.
    int status() const { return status_; }

    QString typeName() const override { return QStringLiteral("SharePageMetadataFetchError"); }
    QString caseName() const override;
    QString debugDescription() const override;

    friend bool operator==(const SharePageMetadataFetchError& a, const SharePageMetadataFetchError& b)
    {
        return a.case_ == b.case_ && a.status_ == b.status_;
    }

private:
    Case case_;
    int status_ = 0;
};

constexpr std::array<RawName<SharePageMetadataFetchError::Case>, 4> rawNames(SharePageMetadataFetchError::Case)
{
    using C = SharePageMetadataFetchError::Case;
    return {{
        {C::httpStatus, "httpStatus"},
        {C::unsupportedURL, "unsupportedURL"},
        {C::invalidResponse, "invalidResponse"},
        {C::unsupportedContentType, "unsupportedContentType"},
    }};
}

}  // namespace pellora
