#include "platform/system/SysfsAttribute.h"

#include <QFile>

namespace pellora::SysfsAttribute {

namespace {
constexpr qint64 maximumAttributeSize = 4096;
}

std::optional<QString> read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maximumAttributeSize);
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromUtf8(bytes).trimmed();
}

std::optional<qint64> readInteger(const QString& path)
{
    const auto text = read(path);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

}  // namespace pellora::SysfsAttribute
