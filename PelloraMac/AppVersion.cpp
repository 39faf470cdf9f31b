/*
 * Builds the version line from the short version and build number in BuildInfo.
 */
#include "PelloraMac/AppVersion.h"

#include "BuildInfo.h"

namespace pellora {

QString appVersionLine()
{
    return QStringLiteral("Pellora companion %1 (%2)")
        .arg(QLatin1String(BuildInfo::shortVersion), QLatin1String(BuildInfo::buildNumber));
}

}  // namespace pellora
