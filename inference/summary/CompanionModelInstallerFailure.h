#pragma once

#include "platform/foundation/CaseError.h"

#include <array>
#include <functional>

namespace pellora {

enum class CompanionModelInstallerFailureCase { invalidManifest, invalidModel, network, insufficientSpace, storage };
constexpr std::array<RawName<CompanionModelInstallerFailureCase>, 5> rawNames(CompanionModelInstallerFailureCase)
{
    using Case = CompanionModelInstallerFailureCase;
    return {{{Case::invalidManifest, "invalidManifest"},
             {Case::invalidModel, "invalidModel"},
             {Case::network, "network"},
             {Case::insufficientSpace, "insufficientSpace"},
             {Case::storage, "storage"}}};
}

// The one error of the model pipeline: catalog and manifest checks, file checks, the download and
// the installer. Carries no detail. Known as CompanionModelInstaller::Failure.
class CompanionModelInstallerFailure final : public CaseError<CompanionModelInstallerFailureCase> {
public:
    using CaseError::CaseError;

    // What the settings UI shows: "mac.companion." followed by the case's key suffix.
    static QString keySuffix(Case errorCase);
    static QString localizationKey(Case errorCase);

    QString typeName() const override { return QStringLiteral("CompanionModelInstaller.Failure"); }
};

}  // namespace pellora
