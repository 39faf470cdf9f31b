#pragma once

#include "PelloraKit/LibraryServices/BackupFailure.h"
#include "PelloraKit/LibraryServices/LibraryBackup.h"

#include <QByteArray>

namespace pellora {

// The library backup file: one UTF-8 JSON object, format "pellora-library", version 1, keys
// sorted, compact, "/" escaped, absent optionals left out, ids in lower case, times in
// milliseconds since 1970. Every way in or out validates. Integral numbers written as "1.0" or
// "1e2" read as integers, as the platform decoder reads them; a fraction is refused.
// Static, stateless and thread-safe; every failure is a BackupFailure unless noted.
namespace BackupCodec {

inline constexpr qsizetype maximumFileSize = 52428800;

// The two members read before the whole file.
struct Header {
    QString format;
    qint64 version = 0;

    static Header fromJson(const JsonReader& in);
};

// The bytes of the validated, normalised copy; tooLarge over maximumFileSize.
QByteArray encode(const LibraryBackup& backup);
// tooLarge over maximumFileSize before parsing; then the header (format before version), the
// whole backup and validation. Any parsing failure is invalidFile.
LibraryBackup decode(const QByteArray& data);
// Reads the file in 65,536-byte chunks, stopping at the chunk that would pass maximumFileSize
// (tooLarge), then decodes. A file that cannot be opened is invalidFile; a read that fails passes
// on its FileSystemError.
LibraryBackup decodeFile(const QString& path);

// The copy with ids (and references) in lower-case canonical form and the colour key in lower
// case; nothing else changes and nothing is dropped. unsupportedVersion or invalidFile.
LibraryBackup validate(const LibraryBackup& backup);
// 36 characters of hyphenated UUID text in either case, as lower-case text; else invalidFile.
QString normalizedID(const QString& text);

}  // namespace BackupCodec

}  // namespace pellora
