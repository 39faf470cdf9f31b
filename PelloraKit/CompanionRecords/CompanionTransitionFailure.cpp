/*
 * Maps each refusal reason to its text, matching the names in the header's table.
 */
#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"

namespace pellora {

QString CompanionTransitionFailure::caseName() const
{
    switch (kind_) {
    case Kind::staleClaim: return QStringLiteral("staleClaim");
    case Kind::superseded: return QStringLiteral("superseded");
    case Kind::expired: return QStringLiteral("expired");
    case Kind::invalidResult: return QStringLiteral("invalidResult");
    case Kind::notSelectedMac: return QStringLiteral("notSelectedMac");
    case Kind::invalidState: return QStringLiteral("invalidState");
    case Kind::missingInput: return QStringLiteral("missingInput");
    }
    // Reached only when kind_ holds no declared enumerator; without a default label, compilers can
    // warn about an unhandled new case.
    return QString();
}

}  // namespace pellora
