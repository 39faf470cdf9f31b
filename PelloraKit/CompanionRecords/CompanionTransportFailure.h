#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// The typed errors of the companion transport. Cancellation is never one of them.
class CompanionTransportFailure final : public Error {
public:
    enum class Case {
        retryAfter,
        conflict,
        tokenExpired,
        accountUnavailable,
        quotaExceeded,
        invalidRecord,
        temporarilyUnavailable
    };
    friend constexpr std::array<RawName<Case>, 7> rawNames(Case)
    {
        return {{{Case::retryAfter, "retryAfter"},
                 {Case::conflict, "conflict"},
                 {Case::tokenExpired, "tokenExpired"},
                 {Case::accountUnavailable, "accountUnavailable"},
                 {Case::quotaExceeded, "quotaExceeded"},
                 {Case::invalidRecord, "invalidRecord"},
                 {Case::temporarilyUnavailable, "temporarilyUnavailable"}}};
    }

    explicit CompanionTransportFailure(Case errorCase) : case_(errorCase) {}
    static CompanionTransportFailure retryAfter(double seconds)
    {
        CompanionTransportFailure failure(Case::retryAfter);
        failure.seconds_ = seconds;
        return failure;
    }

    Case errorCase() const { return case_; }
    // The pause the service asked for; meaningful for `retryAfter` only.
    double retryAfterSeconds() const { return seconds_; }

    QString typeName() const override { return QStringLiteral("CompanionTransportFailure"); }
    QString caseName() const override { return toRaw(case_); }

    // Same case; `retryAfter` also compares its seconds as doubles.
    friend bool operator==(const CompanionTransportFailure& a, const CompanionTransportFailure& b)
    {
        return a.case_ == b.case_ && (a.case_ != Case::retryAfter || a.seconds_ == b.seconds_);
    }

private:
    Case case_;
    double seconds_ = 0;
};

}  // namespace pellora
