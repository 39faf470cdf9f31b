/*
 * Supplies the app group identifier from the build's UTF-8 constant.
 */
#include "PelloraShareCore/AppGroupConstants.h"

#include "BuildInfo.h"

namespace pellora::AppGroupConstants {

QString appGroupIdentifier()
{
    return QString::fromUtf8(BuildInfo::appGroupIdentifier);
}

}  // namespace pellora::AppGroupConstants
