#pragma once

#include "PelloraKit/Inbox/BookmarkDraftSaver.h"
#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "platform/foundation/Clock.h"

#include <memory>
#include <optional>

namespace pellora {

class BookmarkRepository;
class SharedBookmarkInbox;

// Drains the shared bookmark inbox into the library, oldest entry first: saves each entry through
// the draft saver (an unread bookmark already holding the draft's id is left as it is), marks the
// file with the bookmark it became, hands a carried companion intake to the shared request store
// under that id and removes the file. The mark and the removal are compare-and-set on the bytes
// read, so a file the share tool rewrites meanwhile stays pending and is imported again later in
// the pass; a marked file is not saved again. The inbox lock is held only by each inbox call,
// never while the library changes.
//
// Main thread only. A failure ends the pass; what was done stays done.
class SharedBookmarkInboxImporter {
public:
    // Without a companion store, each entry carrying an intake builds one at the default location.
    // `clock` must outlive the importer.
    SharedBookmarkInboxImporter(std::shared_ptr<const SharedBookmarkInbox> inbox,
                                std::shared_ptr<BookmarkRepository> repository,
                                std::optional<SharedCompanionStore> companionStore, const Clock& clock);

    // The number of inbox files this pass removed.
    int importPending() const;
    // One entry of a pass: imports the next pending entry as importPending does and adds 1 to
    // `removed` when its file was removed; false, with nothing done, when none is pending. Steps
    // run one after another until false are a pass, whatever runs between them.
    bool importNext(int& removed) const;

private:
    std::shared_ptr<const SharedBookmarkInbox> inbox_;
    std::shared_ptr<BookmarkRepository> repository_;
    std::optional<SharedCompanionStore> companionStore_;
    const Clock* clock_;
    BookmarkDraftSaver saver_;
};

}  // namespace pellora
