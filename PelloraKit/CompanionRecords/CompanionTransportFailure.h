#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// The typed errors of the companion transport. Cancellation is never one of them.
class CompanionTransportFailure final : public Error {
public:
    enum class Kind {
        retryAfter,
        conflict,
        tokenExpired,
        accountUnavailable,
        quotaExceeded,
        invalidRecord,
        temporarilyUnavailable
    };

    explicit CompanionTransportFailure(Kind kind) : kind_(kind) {}
    static CompanionTransportFailure retryAfter(double seconds)
    {
        CompanionTransportFailure failure(Kind::retryAfter);
        failure.seconds_ = seconds;
        return failure;
    }

    Kind kind() const { return kind_; }
    // The pause the service asked for; meaningful for `retryAfter` only.
    double retryAfterSeconds() const { return seconds_; }

    QString typeName() const override { return QStringLiteral("CompanionTransportFailure"); }
    QString caseName() const override;

    // Same case; `retryAfter` also compares its seconds as doubles.
    friend bool operator==(const CompanionTransportFailure& a, const CompanionTransportFailure& b)
    {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::retryAfter || a.seconds_ == b.seconds_);
    }

private:
    Kind kind_;
    double seconds_ = 0;
};

}  // namespace pellora
