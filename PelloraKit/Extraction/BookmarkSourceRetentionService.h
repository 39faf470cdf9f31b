#pragma once

#include <QtGlobal>

namespace pellora {

class BookmarkRepository;

// Keeps the stored article text of the library within the retention policy: bookmarks that are
// done (ready or insufficient) lose it, the others keep at most its first 8000 characters. Run
// once at launch on the repository's thread.
class BookmarkSourceRetentionService {
public:
    // The repository must outlive the service.
    explicit BookmarkSourceRetentionService(BookmarkRepository& repository) : repository_(&repository) {}

    // Walks the library newest first and saves each changed bookmark at once; returns how many it
    // saved. The repository's read or save error is thrown at the first failure (bookmarks saved
    // before stay saved, later ones are not looked at).
    qint64 apply();

private:
    BookmarkRepository* repository_;
};

}  // namespace pellora
