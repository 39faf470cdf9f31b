/*
 * Gives the name of a pairing failure's case as text, spelled like the enumerator.
 */
#include "PelloraKit/CompanionRecords/CompanionPairingFailure.h"

namespace pellora {

QString CompanionPairingFailure::caseName() const
{
    switch (kind_) {
    case Kind::differentAccount: return QStringLiteral("differentAccount");
    case Kind::invalidCode: return QStringLiteral("invalidCode");
    case Kind::expiredOrUsed: return QStringLiteral("expiredOrUsed");
    case Kind::ownerChanged: return QStringLiteral("ownerChanged");
    case Kind::ambiguousCode: return QStringLiteral("ambiguousCode");
    }
    // Reached only for a value outside the listed cases, which yields a null string.
    return QString();
}

}  // namespace pellora
