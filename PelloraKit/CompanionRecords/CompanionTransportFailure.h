#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class CompanionTransportFailureCase {
    retryAfter,
    conflict,
    tokenExpired,
    accountUnavailable,
    quotaExceeded,
    invalidRecord,
    temporarilyUnavailable
};
constexpr std::array<RawName<CompanionTransportFailureCase>, 7> rawNames(CompanionTransportFailureCase)
{
    using Case = CompanionTransportFailureCase;
    return {{{Case::retryAfter, "retryAfter"},
             {Case::conflict, "conflict"},
             {Case::tokenExpired, "tokenExpired"},
             {Case::accountUnavailable, "accountUnavailable"},
             {Case::quotaExceeded, "quotaExceeded"},
             {Case::invalidRecord, "invalidRecord"},
             {Case::temporarilyUnavailable, "temporarilyUnavailable"}}};
}

// The typed errors of the companion transport. Cancellation is never one of them.
class CompanionTransportFailure final : public CaseError<CompanionTransportFailureCase> {
public:
    using CaseError::CaseError;
    static CompanionTransportFailure retryAfter(double seconds)
    {
        CompanionTransportFailure failure(Case::retryAfter);
        failure.seconds_ = seconds;
        return failure;
    }

    // The pause the service asked for; meaningful for `retryAfter` only.
    double retryAfterSeconds() const { return seconds_; }

    QString typeName() const override { return QStringLiteral("CompanionTransportFailure"); }

    // Same case; `retryAfter` also compares its seconds as doubles.
    friend bool operator==(const CompanionTransportFailure& a, const CompanionTransportFailure& b)
    {
        return a.errorCase() == b.errorCase() && (a.errorCase() != Case::retryAfter || a.seconds_ == b.seconds_);
    }

private:
    double seconds_ = 0;
};

}  // namespace pellora
