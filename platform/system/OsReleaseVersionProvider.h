#pragma once

#include "platform/system/OperatingSystemVersionProvider.h"
#include "platform/system/ShellAssignmentFile.h"

#include <QString>
#include <optional>

namespace pellora {

// The version from VERSION_ID of os-release: the first file of the list that can be read
// ("/etc/os-release", else "/usr/lib/os-release"), read again on every call. No file, no
// VERSION_ID or a value without leading digits is 0.0.0.
class OsReleaseVersionProvider final : public OperatingSystemVersionProvider {
public:
    OsReleaseVersionProvider();
    // Other files, for tests.
    OsReleaseVersionProvider(QString primaryPath, QString fallbackPath);

    OperatingSystemVersion currentVersion() const override;

    // The value of VERSION_ID in os-release text, unquoted; absent when the key is missing.
    static std::optional<QString> versionID(const QByteArray& osRelease);

    // Larger files are not os-release files; they count as unreadable.
    static constexpr qint64 maximumFileBytes = ShellAssignmentFile::maximumFileBytes;

private:
    QString primaryPath_;
    QString fallbackPath_;
};

}  // namespace pellora
