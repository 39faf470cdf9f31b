/*
 * Resolves the shared container from the environment and creates it on the way, so a returned path
 * named an existing directory at that moment.
 */
#include "PelloraShareCore/AppGroup/AppGroupContainer.h"

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/StandardPaths.h"

#include <QDir>

namespace pellora {

std::optional<QString> AppGroupContainer::locate(const QProcessEnvironment& environment)
{
    const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    const QString home = environment.value(QStringLiteral("HOME"));
    // An unset variable reads as an empty string, which is not absolute, so it counts like a
    // relative path. One absolute value of the two is enough.
    if (!QDir::isAbsolutePath(dataHome) && !QDir::isAbsolutePath(home))
        return std::nullopt;
    const QString container = StandardPaths::fromEnvironment(environment).appGroupContainer();
    try {
        FileSystem::createDirectories(container, FileSystem::DirectoryPermissions::OwnerOnly);
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
    return container;
}

void AppGroupContainer::excludeFromBackup(const QString&) {}

}  // namespace pellora
