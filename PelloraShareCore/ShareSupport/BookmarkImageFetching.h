#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <stop_token>

namespace pellora {

// Downloads the bytes of one image URL for the bookmark image cache.
class BookmarkImageFetching {
public:
    virtual ~BookmarkImageFetching() = default;

    // The image's bytes. Throws BookmarkImageFetchError, the transport's and the address guard's
    // errors, or CancellationError once `stop` is asked to stop.
    virtual QCoro::Task<QByteArray> fetchImageData(QString url, std::stop_token stop) = 0;
};

}  // namespace pellora
