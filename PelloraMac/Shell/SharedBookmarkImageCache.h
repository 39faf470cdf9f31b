#pragma once

#include <QProcessEnvironment>
#include <memory>

namespace pellora {

class BookmarkImageCache;

// The process's one cover-image cache, made on first use (thread-safely) in the companion's cache
// directory of `environment` (the temporary one when that cannot be had), fetching over HTTP.
// Later calls return the same cache whatever they pass.
std::shared_ptr<BookmarkImageCache> sharedBookmarkImageCache(const QProcessEnvironment& environment
                                                             = QProcessEnvironment::systemEnvironment());

}  // namespace pellora
