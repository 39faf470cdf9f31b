#pragma once

#include "platform/foundation/CaseError.h"

#include <array>

namespace pellora {

enum class ShareCompanionTransportFailureCase {
    retryAfter,              // the service asked for a pause (seconds, 0 or more)
    accountUnavailable,      // no usable account, or not the account the caller works for
    notAuthorized,           // the intake is past its 7 days, or no longer due when written
    identityConflict,        // another record or terminal under the same intake id
    invalidRecord,           // a malformed record read, or an invalid one refused for writing
    tokenExpired,            // the feed must be read again from its start
    quotaExceeded,           // the user's cloud storage is full
    temporarilyUnavailable,  // anything else; try again later
};
constexpr std::array<RawName<ShareCompanionTransportFailureCase>, 8> rawNames(ShareCompanionTransportFailureCase)
{
    using Case = ShareCompanionTransportFailureCase;
    return {{{Case::retryAfter, "retryAfter"},
             {Case::accountUnavailable, "accountUnavailable"},
             {Case::notAuthorized, "notAuthorized"},
             {Case::identityConflict, "identityConflict"},
             {Case::invalidRecord, "invalidRecord"},
             {Case::tokenExpired, "tokenExpired"},
             {Case::quotaExceeded, "quotaExceeded"},
             {Case::temporarilyUnavailable, "temporarilyUnavailable"}}};
}

// The typed failure of every share-intake transport operation; cooperative cancellation is
// CancellationError, never one of these.
class ShareCompanionTransportFailure final : public CaseError<ShareCompanionTransportFailureCase> {
public:
    using CaseError::CaseError;
    static ShareCompanionTransportFailure retryAfter(double seconds)
    {
        ShareCompanionTransportFailure failure(Case::retryAfter);
        failure.seconds_ = seconds;
        return failure;
    }

    // The pause asked for; meaningful for retryAfter only.
    double retryAfterSeconds() const { return seconds_; }

    QString typeName() const override { return QStringLiteral("ShareCompanionTransportFailure"); }
    QString debugDescription() const override;

    // Same case; retryAfter also compares its seconds as doubles.
    friend bool operator==(const ShareCompanionTransportFailure& a, const ShareCompanionTransportFailure& b)
    {
        return a.errorCase() == b.errorCase() && (a.errorCase() != Case::retryAfter || a.seconds_ == b.seconds_);
    }

private:
    double seconds_ = 0;
};

}  // namespace pellora
