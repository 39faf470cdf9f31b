#pragma once

#include "PelloraKit/LibraryServices/BackupFailure.h"
#include "PelloraKit/LibraryServices/BackupRestoreResult.h"
#include "PelloraKit/LibraryServices/LibraryBackup.h"
#include "PelloraKit/LibraryServices/LibrarySave.h"

#include <memory>

namespace pellora {

class Clock;
class CompanionSummarySnapshot;
class ModelContainer;
class NotificationCenter;

// Moves a whole library between the library store and a LibraryBackup value (the bytes are
// BackupCodec's). Each call works in a context of its own. Main thread only.
class BackupService {
public:
    // `clock` and `center` must outlive the service and every notification it posts.
    BackupService(std::shared_ptr<ModelContainer> container, const Clock& clock);
    BackupService(std::shared_ptr<ModelContainer> container, LibrarySave save, const Clock& clock,
                  NotificationCenter& center);

    const std::shared_ptr<ModelContainer>& container() const { return container_; }
    const LibrarySave& save() const { return save_; }

    // Everything the store holds, one record per id (the latest updatedAt), sorted by id, with the
    // summary the snapshot selects in place of a bookmark's own. Reads only and applies no backup
    // rule: BackupCodec::encode refuses a library that breaks one. Fetch errors pass on unchanged;
    // notes that cannot be read strictly (an orphaned live note) are storage.
    LibraryBackup exportLibrary(const CompanionSummarySnapshot& summaries) const;

    // Merges the backup into the library without changing what is there: records the library
    // lacks are added (bookmarks matched by id, then by URL identity; tags by id, then by name),
    // a matched tag takes the backup's aliases, notes attach to the bookmark that stands for
    // theirs. Validation failures are thrown before the store is touched; any later failure
    // rolls everything back and is storage. After the one save, persistentStoreDidChange (no
    // object) is posted on a later turn of the main event loop, also when nothing was added.
    BackupRestoreResult restoreLibrary(const LibraryBackup& backup);

private:
    std::shared_ptr<ModelContainer> container_;
    LibrarySave save_;
    const Clock* clock_;
    NotificationCenter* center_;
};

}  // namespace pellora
