/*
 * Gives each failure case its name as text, matching the spelling of the enumerator.
 */
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"

namespace pellora {

QString CompanionStoreFailure::caseName() const
{
    switch (kind_) {
    case Kind::commandIDCollision: return QStringLiteral("commandIDCollision");
    case Kind::persistenceUnavailable: return QStringLiteral("persistenceUnavailable");
    case Kind::corruptStorage: return QStringLiteral("corruptStorage");
    case Kind::unsupportedVersion: return QStringLiteral("unsupportedVersion");
    case Kind::invalidAccountScope: return QStringLiteral("invalidAccountScope");
    }
    // Reached only by a value outside the listed enumerators, which yields a null string.
    return QString();
}

}  // namespace pellora
