#pragma once

#include <QCoroTask>
#include <QString>
#include <stop_token>

namespace pellora {

// Warms the shared bookmark image cache with one image, discarding the data.
class BookmarkImagePrefetching {
public:
    virtual ~BookmarkImagePrefetching() = default;

    // Loads `url` into the cache (a cached image is not fetched again). Never throws: a failed
    // download, a refused address or a stop is only logged.
    virtual QCoro::Task<void> prefetch(QString url, std::stop_token stop) = 0;
};

}  // namespace pellora
