/*
 * Keeps one folder layout in two halves: environment() points the variables at subfolders of
 * `home`, and create() makes those subfolders. A folder renamed in one must be renamed in the
 * other.
 */
#include "tools/ui-capture/AppHome.h"

#include "platform/foundation/FileSystem.h"

#include <QDir>

namespace pellora::capture::AppHome {

// Works on its by-value copy, so the caller's environment is unchanged. With `home` "/t/h",
// XDG_DATA_HOME becomes "/t/h/data".
QProcessEnvironment environment(QProcessEnvironment environment, const QString& home)
{
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    return environment;
}

void create(const QString& home)
{
    for (const char* folder : {"/data", "/config", "/cache", "/state", "/tmp"})
        QDir().mkpath(home + QLatin1String(folder));
    // The XDG base directory rules require a runtime folder that its owner alone can access.
    FileSystem::createDirectories(home + QStringLiteral("/runtime"), FileSystem::DirectoryPermissions::OwnerOnly);
}

}  // namespace pellora::capture::AppHome
