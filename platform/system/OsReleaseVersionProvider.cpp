#include "platform/system/OsReleaseVersionProvider.h"

#include <QFile>

namespace pellora {

namespace {

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.read(OsReleaseVersionProvider::maximumFileBytes + 1);
    if (data.size() > OsReleaseVersionProvider::maximumFileBytes)
        return std::nullopt;
    return data;
}

// A shell-style value as os-release writes it: bare, or in double or single quotes, with
// backslash escapes inside double quotes.
QString unquoted(QByteArray value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        QByteArray result;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            result.append(value[i]);
        }
        return QString::fromUtf8(result);
    }
    return QString::fromUtf8(value);
}

}  // namespace

OsReleaseVersionProvider::OsReleaseVersionProvider()
    : OsReleaseVersionProvider(QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release"))
{}

OsReleaseVersionProvider::OsReleaseVersionProvider(QString primaryPath, QString fallbackPath)
    : primaryPath_(std::move(primaryPath)), fallbackPath_(std::move(fallbackPath))
{}

std::optional<QString> OsReleaseVersionProvider::versionID(const QByteArray& osRelease)
{
    std::optional<QString> found;
    for (const QByteArray& line : osRelease.split('\n')) {
        const QByteArray trimmedLine = line.trimmed();
        if (trimmedLine.startsWith("VERSION_ID="))
            found = unquoted(trimmedLine.mid(11));  // the last assignment wins, as in a shell
    }
    return found;
}

OperatingSystemVersion OsReleaseVersionProvider::currentVersion() const
{
    std::optional<QByteArray> contents = readSmallFile(primaryPath_);
    if (!contents)
        contents = readSmallFile(fallbackPath_);
    if (!contents)
        return {};
    const std::optional<QString> version = versionID(*contents);
    return version ? OperatingSystemVersion::parse(*version) : OperatingSystemVersion{};
}

}  // namespace pellora
