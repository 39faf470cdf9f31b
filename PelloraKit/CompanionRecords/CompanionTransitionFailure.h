/*
 * Defines the reasons a job transition can be refused, their raw names and the exception that
 * carries one of them to the caller.
 */
#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class CompanionTransitionFailureCase {
    staleClaim,
    superseded,
    expired,
    invalidResult,
    notSelectedMac,
    invalidState,
    missingInput
};
// A new enumerator needs an entry here, a larger array size and a branch in caseName(), which
// repeats these texts in its own switch.
constexpr std::array<RawName<CompanionTransitionFailureCase>, 7> rawNames(CompanionTransitionFailureCase)
{
    using Case = CompanionTransitionFailureCase;
    return {{{Case::staleClaim, "staleClaim"},
             {Case::superseded, "superseded"},
             {Case::expired, "expired"},
             {Case::invalidResult, "invalidResult"},
             {Case::notSelectedMac, "notSelectedMac"},
             {Case::invalidState, "invalidState"},
             {Case::missingInput, "missingInput"}}};
}

// Why a job transition refused. Thrown before anything was changed.
class CompanionTransitionFailure final : public CaseError<CompanionTransitionFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("CompanionTransitionFailure"); }
};

}  // namespace pellora
