#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pellora {

// The small KEY=value files of /etc (os-release, machine-info).
namespace ShellAssignmentFile {

// Larger files are not such files; they count as unreadable.
constexpr qint64 maximumFileBytes = 65536;

// The file's bytes; absent when it cannot be read or is larger than maximumFileBytes.
std::optional<QByteArray> read(const QString& path);

// The value assigned to `key`, unquoted (bare, single- or double-quoted with backslash escapes);
// the last assignment wins, as in a shell. Absent when the key is missing.
std::optional<QString> value(const QByteArray& text, const QByteArray& key);

}  // namespace ShellAssignmentFile

}  // namespace pellora
