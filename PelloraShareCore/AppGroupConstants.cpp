#include "PelloraShareCore/AppGroupConstants.h"

#include "BuildInfo.h"

namespace pellora {

QString AppGroupConstants::appGroupIdentifier()
{
    return QString::fromUtf8(BuildInfo::appGroupIdentifier);
}

QString AppGroupConstants::cloudKitContainerIdentifier()
{
    return QStringLiteral("iCloud.") + QString::fromUtf8(BuildInfo::identifierPrefix);
}

}  // namespace pellora
