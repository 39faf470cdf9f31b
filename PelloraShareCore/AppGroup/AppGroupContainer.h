#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

namespace pellora {

// The shared container of AppGroupConstants::appGroupIdentifier: <XDG data home>/<app group>,
// created owner-only when missing. Absent (the stores then fail with appGroupUnavailable) when
// there is no usable base: no absolute $XDG_DATA_HOME and no absolute, non-empty $HOME, or the
// container cannot be created.
//
// Files in it are never excluded from backups: the platform has no such attribute, and the device
// anchor that binds them lives outside it (platform/system), so a restored copy is not reused.
class AppGroupContainer {
public:
    AppGroupContainer() = delete;

    static std::optional<QString> locate(const QProcessEnvironment& environment
                                         = QProcessEnvironment::systemEnvironment());
    // Marks a directory as excluded from backups: a no-op here (see above).
    static void excludeFromBackup(const QString& directory);
};

}  // namespace pellora
