#include "PelloraShareCore/ShareSupport/SharePageMetadataFetchError.h"

namespace pellora {

SharePageMetadataFetchError SharePageMetadataFetchError::httpStatus(int status)
{
    SharePageMetadataFetchError error(Case::httpStatus);
    error.status_ = status;
    return error;
}

QString SharePageMetadataFetchError::caseName() const
{
    return toRaw(case_);
}

QString SharePageMetadataFetchError::debugDescription() const
{
    const QString base = typeName() + QLatin1Char('.') + caseName();
    return case_ == Case::httpStatus ? base + QStringLiteral("(%1)").arg(status_) : base;
}

}  // namespace pellora
