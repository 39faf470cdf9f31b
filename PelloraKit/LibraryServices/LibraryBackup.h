#pragma once

#include "PelloraKit/LibraryServices/BackupBookmark.h"
#include "PelloraKit/LibraryServices/BackupCategory.h"
#include "PelloraKit/LibraryServices/BackupNote.h"
#include "PelloraKit/LibraryServices/BackupTag.h"

namespace pellora {

// A whole library as one backup file holds it. `notes` is optional here so that a file without
// it can be read and then refused by validation.
struct LibraryBackup {
    QString format{};
    qint64 version = 0;
    qint64 createdAt = 0;
    std::vector<BackupBookmark> bookmarks{};
    std::vector<BackupCategory> categories{};
    std::vector<BackupTag> tags{};
    std::optional<std::vector<BackupNote>> notes{};

    static LibraryBackup fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const LibraryBackup&, const LibraryBackup&) = default;
};

}  // namespace pellora
