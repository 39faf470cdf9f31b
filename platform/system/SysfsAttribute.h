#pragma once

#include <QString>
#include <optional>

namespace pellora::SysfsAttribute {

// The text of one sysfs attribute file without its surrounding white space; absent when it
// cannot be read. Attribute files are small: at most 4096 bytes are read.
std::optional<QString> read(const QString& path);
// The attribute as a decimal integer; absent when unreadable or not a number.
std::optional<qint64> readInteger(const QString& path);

}  // namespace pellora::SysfsAttribute
