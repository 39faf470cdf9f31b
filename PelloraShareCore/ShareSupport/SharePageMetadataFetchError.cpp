/*
 * Builds the one error that carries a number and the debug text for all cases; a status of 404 is
 * appended as (404), and other cases get no brackets.
 */
#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchError.h"

namespace pellora {

SharePageMetadataFetchError SharePageMetadataFetchError::httpStatus(int status)
{
    SharePageMetadataFetchError error(Case::httpStatus);
    error.status_ = status;
    return error;
}

QString SharePageMetadataFetchError::debugDescription() const
{
    const QString base = typeName() + QLatin1Char('.') + caseName();
    return errorCase() == Case::httpStatus ? base + QStringLiteral("(%1)").arg(status_) : base;
}

}  // namespace pellora
