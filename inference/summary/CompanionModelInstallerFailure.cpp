/*
 * Turns a failure case into its text key: network and disk space have their own, while the other
 * three share one, so storage gives "mac.companion.modelInvalid".
 */
#include "inference/summary/CompanionModelInstallerFailure.h"

namespace pellora {

QString CompanionModelInstallerFailure::keySuffix(Case errorCase)
{
    switch (errorCase) {
    case Case::network: return QStringLiteral("downloadNetwork");
    case Case::insufficientSpace: return QStringLiteral("diskFull");
    case Case::invalidManifest:
    case Case::invalidModel:
    case Case::storage: break;
    }
    return QStringLiteral("modelInvalid");
}

QString CompanionModelInstallerFailure::localizationKey(Case errorCase)
{
    return QStringLiteral("mac.companion.") + keySuffix(errorCase);
}

}  // namespace pellora
