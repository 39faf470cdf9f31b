/*
 * Gives the error case held in case_ as text, which code that logs a failure can print.
 */
#include "PelloraShareCore/Identity/SharedCompanionStoreError.h"

namespace pellora {

QString SharedCompanionStoreError::caseName() const
{
    switch (case_) {
    case Case::appGroupUnavailable: return QStringLiteral("appGroupUnavailable");
    case Case::storageUnavailable: return QStringLiteral("storageUnavailable");
    case Case::invalidAccountScope: return QStringLiteral("invalidAccountScope");
    case Case::invalidData: return QStringLiteral("invalidData");
    case Case::identityConflict: return QStringLiteral("identityConflict");
    case Case::missingEntry: return QStringLiteral("missingEntry");
    }
    // Reached only when case_ matches none of the cases above; the result is then a null QString.
    return {};
}

}  // namespace pellora
