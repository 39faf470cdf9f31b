/*
 * Reads os-release text from disk, takes VERSION_ID out of it and hands that to
 * OperatingSystemVersion::parse, answering 0.0.0 rather than reporting an error.
 */
#include "platform/system/OsReleaseVersionProvider.h"

#include "platform/system/ShellAssignmentFile.h"

namespace pellora {

OsReleaseVersionProvider::OsReleaseVersionProvider()
    : OsReleaseVersionProvider(QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release"))
{}

OsReleaseVersionProvider::OsReleaseVersionProvider(QString primaryPath, QString fallbackPath)
    : primaryPath_(std::move(primaryPath)), fallbackPath_(std::move(fallbackPath))
{}

std::optional<QString> OsReleaseVersionProvider::versionID(const QByteArray& osRelease)
{
    return ShellAssignmentFile::value(osRelease, "VERSION_ID");
}

OperatingSystemVersion OsReleaseVersionProvider::currentVersion() const
{
    std::optional<QByteArray> contents = ShellAssignmentFile::read(primaryPath_);
    // The fallback replaces an unreadable or oversized primary file only; a primary that reads but
    // has no VERSION_ID gives 0.0.0 without a look at the second.
    if (!contents)
        contents = ShellAssignmentFile::read(fallbackPath_);
    if (!contents)
        return {};
    const std::optional<QString> version = versionID(*contents);
    return version ? OperatingSystemVersion::parse(*version) : OperatingSystemVersion{};
}

}  // namespace pellora
