#pragma once

#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraShareCore/SharedItems/SharedItemParser.h"
#include "platform/foundation/Clock.h"

#include <memory>

namespace pellora {

class Bookmark;
class BookmarkRepository;

// Turns an item shared into the app into a new bookmark waiting for processing. Every call adds a
// bookmark; nothing looks for one of the same URL. Main thread only.
namespace IncomingBookmarkSaver {

// Opens the library store in the app-group container for this call only (its own controller,
// context and repository: a second connection beside the app's). The store's errors pass on.
// `environment` is the controller's, for tests.
std::shared_ptr<Bookmark> save(const SharedItemPayload& payload, const Clock& clock,
                               PersistenceController::Environment environment = {});
// Through the caller's repository; its save failure passes on and the bookmark is dropped.
std::shared_ptr<Bookmark> save(const SharedItemPayload& payload, BookmarkRepository& repository, const Clock& clock);

}  // namespace IncomingBookmarkSaver

}  // namespace pellora
