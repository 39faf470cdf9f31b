/*
 * Derives the app-group and cloud container identifiers from the BuildInfo constants, converting
 * them from UTF-8 on each call.
 */
#include "PelloraShareCore/Configuration/AppGroupConstants.h"

#include "BuildInfo.h"

namespace pellora::AppGroupConstants {

QString appGroupIdentifier()
{
    return QString::fromUtf8(BuildInfo::appGroupIdentifier);
}

QString cloudContainerIdentifier()
{
    return QStringLiteral("iCloud.") + QString::fromUtf8(BuildInfo::identifierPrefix);
}

}  // namespace pellora::AppGroupConstants
