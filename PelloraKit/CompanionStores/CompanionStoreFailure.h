/*
 * Defines the failure cases shared by the companion stores and the error type that carries one of
 * them. The name table ties each case to its text, and the class adds its own type name to
 * CaseError.
 */
#pragma once

#include "platform/foundation/CaseError.h"

namespace pellora {

enum class CompanionStoreFailureCase {
    commandIDCollision,
    persistenceUnavailable,
    corruptStorage,
    unsupportedVersion,
    invalidAccountScope
};
// The unnamed parameter only selects the overload by enum type. A new case needs a row here and a
// larger array size.
constexpr std::array<RawName<CompanionStoreFailureCase>, 5> rawNames(CompanionStoreFailureCase)
{
    using Case = CompanionStoreFailureCase;
    return {{{Case::commandIDCollision, "commandIDCollision"},
             {Case::persistenceUnavailable, "persistenceUnavailable"},
             {Case::corruptStorage, "corruptStorage"},
             {Case::unsupportedVersion, "unsupportedVersion"},
             {Case::invalidAccountScope, "invalidAccountScope"}}};
}

// The error of the companion's per-account stores. Carries no values; equal by case.
class CompanionStoreFailure final : public CaseError<CompanionStoreFailureCase> {
public:
    using CaseError::CaseError;

    QString typeName() const override { return QStringLiteral("CompanionStoreFailure"); }
};

}  // namespace pellora
