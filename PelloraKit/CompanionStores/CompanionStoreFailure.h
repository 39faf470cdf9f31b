#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

namespace pellora {

// The error of the companion's per-account stores. Carries no values; equal by case.
class CompanionStoreFailure final : public Error {
public:
    enum class Case {
        commandIDCollision,
        persistenceUnavailable,
        corruptStorage,
        unsupportedVersion,
        invalidAccountScope
    };
    friend constexpr std::array<RawName<Case>, 5> rawNames(Case)
    {
        return {{{Case::commandIDCollision, "commandIDCollision"},
                 {Case::persistenceUnavailable, "persistenceUnavailable"},
                 {Case::corruptStorage, "corruptStorage"},
                 {Case::unsupportedVersion, "unsupportedVersion"},
                 {Case::invalidAccountScope, "invalidAccountScope"}}};
    }

    explicit CompanionStoreFailure(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }

    QString typeName() const override { return QStringLiteral("CompanionStoreFailure"); }
    QString caseName() const override { return toRaw(case_); }

    friend bool operator==(const CompanionStoreFailure& a, const CompanionStoreFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

}  // namespace pellora
