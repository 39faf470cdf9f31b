#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class CompanionPairingFailureCase { differentAccount, invalidCode, expiredOrUsed, ownerChanged, ambiguousCode };
constexpr std::array<RawName<CompanionPairingFailureCase>, 5> rawNames(CompanionPairingFailureCase)
{
    using Case = CompanionPairingFailureCase;
    return {{{Case::differentAccount, "differentAccount"},
             {Case::invalidCode, "invalidCode"},
             {Case::expiredOrUsed, "expiredOrUsed"},
             {Case::ownerChanged, "ownerChanged"},
             {Case::ambiguousCode, "ambiguousCode"}}};
}

// Why a pairing operation refused. Carries no message: the session words it from the case.
class CompanionPairingFailure final : public CaseError<CompanionPairingFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("CompanionPairingFailure"); }
};

}  // namespace pellora
