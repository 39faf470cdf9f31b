/*
 * Turns a decoding failure into readable text built from its case name, coding path and
 * description.
 */
#include "PelloraShareCore/CompanionDecodingError.h"

namespace pellora {

QString CompanionDecodingError::caseName() const
{
    switch (kind_) {
    case Kind::keyNotFound: return QStringLiteral("keyNotFound");
    case Kind::valueNotFound: return QStringLiteral("valueNotFound");
    case Kind::typeMismatch: return QStringLiteral("typeMismatch");
    case Kind::dataCorrupted: return QStringLiteral("dataCorrupted");
    }
    return QString();
}

QString CompanionDecodingError::debugDescription() const
{
    // A path of client and id gives "typeMismatch at [client, id]: " and then the description; an
    // empty path leaves "[]".
    return caseName() + QStringLiteral(" at [") + codingPath_.join(QStringLiteral(", ")) + QStringLiteral("]: ")
        + description_;
}

}  // namespace pellora
