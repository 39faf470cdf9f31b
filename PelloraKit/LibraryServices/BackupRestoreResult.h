#pragma once

namespace pellora {

// What a restore did with the backup's bookmarks; categories, tags and notes are not counted.
struct BackupRestoreResult {
    int insertedBookmarks = 0;
    int skippedBookmarks = 0;  // matched one already in the library or added earlier in the run

    friend bool operator==(const BackupRestoreResult&, const BackupRestoreResult&) = default;
};

}  // namespace pellora
