#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why a job transition refused. Thrown before anything was changed.
class CompanionTransitionFailure final : public Error {
public:
    enum class Case { staleClaim, superseded, expired, invalidResult, notSelectedMac, invalidState, missingInput };
    friend constexpr std::array<RawName<Case>, 7> rawNames(Case)
    {
        return {{{Case::staleClaim, "staleClaim"},
                 {Case::superseded, "superseded"},
                 {Case::expired, "expired"},
                 {Case::invalidResult, "invalidResult"},
                 {Case::notSelectedMac, "notSelectedMac"},
                 {Case::invalidState, "invalidState"},
                 {Case::missingInput, "missingInput"}}};
    }

    explicit CompanionTransitionFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CompanionTransitionFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CompanionTransitionFailure& a, const CompanionTransitionFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
