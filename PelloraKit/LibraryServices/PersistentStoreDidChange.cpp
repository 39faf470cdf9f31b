/*
 * Builds the notification name on the first call and returns that same string from then on.
 */
#include "PelloraKit/LibraryServices/PersistentStoreDidChange.h"

#include "BuildInfo.h"

namespace pellora {

const QString& persistentStoreDidChange()
{
    static const QString name
        = QString::fromUtf8(BuildInfo::identifierPrefix) + QStringLiteral(".persistentStoreDidChange");
    return name;
}

}  // namespace pellora
