#pragma once

#include "platform/foundation/Error.h"

namespace pellora {

// Why a job transition refused. Thrown before anything was changed.
class CompanionTransitionFailure final : public Error {
public:
    enum class Kind { staleClaim, superseded, expired, invalidResult, notSelectedMac, invalidState, missingInput };

    explicit CompanionTransitionFailure(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }

    QString typeName() const override { return QStringLiteral("CompanionTransitionFailure"); }
    QString caseName() const override;

    friend bool operator==(const CompanionTransitionFailure& a, const CompanionTransitionFailure& b)
    {
        return a.kind_ == b.kind_;
    }

private:
    Kind kind_;
};

}  // namespace pellora
