#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>

namespace pellora {

// The typed failure of every share-intake transport operation; cooperative cancellation is
// CancellationError, never one of these.
class ShareCompanionTransportFailure final : public Error {
public:
    enum class Case {
        retryAfter,              // the service asked for a pause (seconds, 0 or more)
        accountUnavailable,      // no usable account, or not the account the caller works for
        notAuthorized,           // the intake is past its 7 days, or no longer due when written
        identityConflict,        // another record or terminal under the same intake id
        invalidRecord,           // a malformed record read, or an invalid one refused for writing
        tokenExpired,            // the feed must be read again from its start
        quotaExceeded,           // the user's cloud storage is full
        temporarilyUnavailable,  // anything else; try again later
    };

    explicit ShareCompanionTransportFailure(Case errorCase) : case_(errorCase) {}
    static ShareCompanionTransportFailure retryAfter(double seconds)
    {
        ShareCompanionTransportFailure failure(Case::retryAfter);
        failure.seconds_ = seconds;
        return failure;
    }

    Case errorCase() const { return case_; }
    // The pause asked for; meaningful for retryAfter only.
    double retryAfterSeconds() const { return seconds_; }

    QString typeName() const override { return QStringLiteral("ShareCompanionTransportFailure"); }
    QString caseName() const override;
    QString debugDescription() const override;

    // Same case; retryAfter also compares its seconds as doubles.
    friend bool operator==(const ShareCompanionTransportFailure& a, const ShareCompanionTransportFailure& b)
    {
        return a.case_ == b.case_ && (a.case_ != Case::retryAfter || a.seconds_ == b.seconds_);
    }

private:
    Case case_;
    double seconds_ = 0;
};

constexpr std::array<RawName<ShareCompanionTransportFailure::Case>, 8> rawNames(ShareCompanionTransportFailure::Case)
{
    using Case = ShareCompanionTransportFailure::Case;
    return {{{Case::retryAfter, "retryAfter"},
             {Case::accountUnavailable, "accountUnavailable"},
             {Case::notAuthorized, "notAuthorized"},
             {Case::identityConflict, "identityConflict"},
             {Case::invalidRecord, "invalidRecord"},
             {Case::tokenExpired, "tokenExpired"},
             {Case::quotaExceeded, "quotaExceeded"},
             {Case::temporarilyUnavailable, "temporarilyUnavailable"}}};
}

}  // namespace pellora
