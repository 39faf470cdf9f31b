#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// Why a pairing operation refused. Carries no message: the session words it from the case.
class CompanionPairingFailure final : public Error {
public:
    enum class Kind { differentAccount, invalidCode, expiredOrUsed, ownerChanged, ambiguousCode };

    explicit CompanionPairingFailure(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }

    QString typeName() const override { return QStringLiteral("CompanionPairingFailure"); }
    QString caseName() const override;

    friend bool operator==(const CompanionPairingFailure& a, const CompanionPairingFailure& b)
    {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

}  // namespace pellora
