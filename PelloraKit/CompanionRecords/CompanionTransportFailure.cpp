/*
 * Maps each transport error to its text; the seconds of a retryAfter are not part of it.
 */
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"

namespace pellora {

QString CompanionTransportFailure::caseName() const
{
    switch (kind_) {
    case Kind::retryAfter: return QStringLiteral("retryAfter");
    case Kind::conflict: return QStringLiteral("conflict");
    case Kind::tokenExpired: return QStringLiteral("tokenExpired");
    case Kind::accountUnavailable: return QStringLiteral("accountUnavailable");
    case Kind::quotaExceeded: return QStringLiteral("quotaExceeded");
    case Kind::invalidRecord: return QStringLiteral("invalidRecord");
    case Kind::temporarilyUnavailable: return QStringLiteral("temporarilyUnavailable");
    }
    // Only a value outside the enumerators gets here, as the switch returns for each declared
    // case.
    return QString();
}

}  // namespace pellora
