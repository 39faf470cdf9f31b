#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// Why a pairing operation refused. Carries no message: the session words it from the case.
class CompanionPairingFailure final : public Error {
public:
    enum class Case { differentAccount, invalidCode, expiredOrUsed, ownerChanged, ambiguousCode };
    friend constexpr std::array<RawName<Case>, 5> rawNames(Case)
    {
        return {{{Case::differentAccount, "differentAccount"},
                 {Case::invalidCode, "invalidCode"},
                 {Case::expiredOrUsed, "expiredOrUsed"},
                 {Case::ownerChanged, "ownerChanged"},
                 {Case::ambiguousCode, "ambiguousCode"}}};
    }

    explicit CompanionPairingFailure(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CompanionPairingFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CompanionPairingFailure& a, const CompanionPairingFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
