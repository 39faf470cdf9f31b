#pragma once

#include <QString>
#include <QUuid>
#include <optional>

namespace pellora::Uuid {

// Upper-case, hyphenated, no braces: "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
QString text(const QUuid& uuid);
// Strict: exactly 36 characters in 8-4-4-4-12 hexadecimal groups, either case. Anything else,
// braces and missing hyphens included, is absent.
std::optional<QUuid> parse(QStringView text);
// A random (version 4) identifier from a cryptographically secure source.
QUuid random();

}  // namespace pellora::Uuid
