#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/RawValue.h"

#include <array>
#include <functional>

namespace pellora {

// The one error of the model pipeline: catalog and manifest checks, file checks, the download and
// the installer. Carries no detail. Known as CompanionModelInstaller::Failure.
class CompanionModelInstallerFailure final : public Error {
public:
    enum class Case { invalidManifest, invalidModel, network, insufficientSpace, storage };

    explicit CompanionModelInstallerFailure(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }

    // What the settings UI shows: "mac.companion." followed by the case's key suffix.
    static QString keySuffix(Case errorCase);
    static QString localizationKey(Case errorCase);

    QString typeName() const override { return QStringLiteral("CompanionModelInstaller.Failure"); }
    QString caseName() const override;

    friend bool operator==(const CompanionModelInstallerFailure& a, const CompanionModelInstallerFailure& b)
    {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

constexpr std::array<RawName<CompanionModelInstallerFailure::Case>, 5> rawNames(CompanionModelInstallerFailure::Case)
{
    using Case = CompanionModelInstallerFailure::Case;
    return {{{Case::invalidManifest, "invalidManifest"},
             {Case::invalidModel, "invalidModel"},
             {Case::network, "network"},
             {Case::insufficientSpace, "insufficientSpace"},
             {Case::storage, "storage"}}};
}

}  // namespace pellora
