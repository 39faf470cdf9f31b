/*
 * Builds the process's cover-image cache in a function-local static, so the directory and the HTTP
 * fetcher are set up by the first call alone.
 */
#include "PelloraMac/Shell/SharedBookmarkImageCache.h"

#include "PelloraShareCore/ShareSupport/BookmarkImageCache.h"
#include "PelloraShareCore/ShareSupport/HttpBookmarkImageFetcher.h"

namespace pellora {

std::shared_ptr<BookmarkImageCache> sharedBookmarkImageCache(const QProcessEnvironment& environment)
{
    static const std::shared_ptr<BookmarkImageCache> cache = std::make_shared<BookmarkImageCache>(
        BookmarkImageCache::companionDirectory(environment), std::make_shared<HttpBookmarkImageFetcher>());
    return cache;
}

}  // namespace pellora
