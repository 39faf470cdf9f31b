#include "inference/systemmodel/SystemModelFolderSetting.h"

#include "platform/foundation/Text.h"
#include "platform/foundation/TypedDefaults.h"

#include <QDir>

namespace pellora::SystemModelFolderSetting {

QString defaultFolder(const StandardPaths& paths)
{
    return paths.applicationSupport() + QStringLiteral("/system-model");
}

QString folder(const TypedDefaults* defaults, const StandardPaths& paths)
{
    const auto value = defaults ? defaults->stringValue(QString::fromLatin1(key)) : std::nullopt;
    const auto set = Text::nonBlankTrimmed(value);
    if (!set)
        return defaultFolder(paths);
    return QDir::isAbsolutePath(*set) ? QDir::cleanPath(*set) : QString();
}

void store(TypedDefaults& defaults, const QString& folder)
{
    const QString value = folder.isEmpty() || !QDir::isAbsolutePath(folder) ? QString::fromLatin1(noFolderValue)
                                                                            : QDir::cleanPath(folder);
    defaults.set(QString::fromLatin1(key), DefaultsValue(value));
}

std::function<QString()> source(std::shared_ptr<const TypedDefaults> defaults, StandardPaths paths)
{
    return [defaults = std::move(defaults), paths = std::move(paths)] { return folder(defaults.get(), paths); };
}

}  // namespace pellora::SystemModelFolderSetting
