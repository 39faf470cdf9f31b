#pragma once

#include "FuzzCheck.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace pellora::fuzz {

// A private directory for targets that read their input from a file, kept for the whole run. In
// memory where the machine offers it: the stores sync what they write, many times per second here.
inline const QString& scratchDirectory()
{
    static QTemporaryDir directory(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/pellora-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/pellora-fuzz-XXXXXX"));
    PELLORA_FUZZ_CHECK(directory.isValid());
    static const QString path = directory.path();
    return path;
}

// Puts the input in place with a plain write.
inline void put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    PELLORA_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    PELLORA_FUZZ_CHECK(file.write(bytes) == bytes.size());
}

}  // namespace pellora::fuzz
