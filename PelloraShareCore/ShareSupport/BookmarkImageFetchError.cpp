/*
 * Builds the two image download errors that carry a number, and renders an error as its type and
 * case name, with that number in brackets where the case has one.
 */
#include "PelloraShareCore/ShareSupport/BookmarkImageFetchError.h"

namespace pellora {

BookmarkImageFetchError BookmarkImageFetchError::httpStatus(int status)
{
    BookmarkImageFetchError error(Case::httpStatus);
    error.status_ = status;
    return error;
}

BookmarkImageFetchError BookmarkImageFetchError::responseTooLarge(qint64 maximumBytes)
{
    BookmarkImageFetchError error(Case::responseTooLarge);
    error.maximumBytes_ = maximumBytes;
    return error;
}

QString BookmarkImageFetchError::debugDescription() const
{
    // For status 404 the text ends in "(404)", for a 10 MiB limit in "(maximumBytes: 10485760)".
    const QString base = typeName() + QLatin1Char('.') + caseName();
    switch (errorCase()) {
    case Case::httpStatus: return base + QStringLiteral("(%1)").arg(status_);
    case Case::responseTooLarge: return base + QStringLiteral("(maximumBytes: %1)").arg(maximumBytes_);
    default: return base;
    }
}

}  // namespace pellora
