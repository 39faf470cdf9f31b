#pragma once

#include "PelloraShareCore/ShareSupport/BookmarkImageFetching.h"
#include "PelloraShareCore/ShareSupport/BookmarkImagePrefetching.h"
#include "platform/foundation/TaskHandle.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace pellora {

// Cover images of bookmarks as files in one directory, one per image URL and named by the SHA-256
// of the URL text. A stored file answers every later request without the network and is never
// refreshed; a download runs at most once at a time per file name and its result (a JPEG thumbnail
// when the image is larger than 1280 pixels on its longer side, else the bytes as downloaded) is
// written atomically, without a lock, so the share tool may read the same directory.
//
// A main-thread service: data() and prefetch() are called on the main thread, where the downloads
// run too; cachedData(), store() and removeAll() may be called from any thread. A download belongs
// to the cache, not to its first caller: a caller that is stopped stops waiting, the download runs
// on and its file is still written. Logs under "ImageCache".
class BookmarkImageCache final : public BookmarkImagePrefetching {
public:
    static constexpr const char* directoryName = "ImageCache";
    static constexpr int thumbnailMaxPixelSize = 1280;

    // Touches no disk.
    BookmarkImageCache(QString directory, std::shared_ptr<BookmarkImageFetching> fetcher);
    ~BookmarkImageCache() override;

    // The app group's "ImageCache", else "ImageCache" in this product's caches directory (which is
    // created, owner-only, when missing). Throws FileSystemError when that cannot be made. Creates
    // no "ImageCache" directory.
    static QString defaultDirectory(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // The directory of the companion's one cache: defaultDirectory(), or, when that fails,
    // "ImageCache" in this user's private temporary directory.
    static QString companionDirectory(const QProcessEnvironment& environment
                                      = QProcessEnvironment::systemEnvironment());
    // 64 lower-case hexadecimal digits: the SHA-256 of the URL text's UTF-8, exactly as given.
    static QString fileName(const QString& url);

    const QString& directory() const;

    // The stored bytes of `url`; none when its file cannot be read. Never downloads.
    std::optional<QByteArray> cachedData(const QString& url) const;
    // The stored bytes, else those of a download shared by every caller asking for the same file
    // at the time. A download's error reaches every waiter unchanged and nothing is written; a
    // failed write is logged and the bytes are still returned. CancellationError when `stop` is
    // asked to stop (the download runs on).
    QCoro::Task<QByteArray> data(QString url, std::stop_token stop = {});
    // Writes `data` unchanged as the file of `url`. Never throws; a failure is logged.
    void store(const QByteArray& data, const QString& url) const;
    // Deletes the directory and everything in it; running downloads write their files afterwards.
    // Throws FileSystemError, noSuchFile too when the directory does not exist.
    void removeAll() const;

    // data() with the bytes dropped; a failure (a stop too) is logged at debug level.
    QCoro::Task<void> prefetch(QString url, std::stop_token stop) override;

    // Downloads now running (for tests).
    std::size_t inFlightCount() const;

private:
    struct State;
    static void write(const State& state, const QByteArray& data, const QString& path);
    static QCoro::Task<QByteArray> download(std::shared_ptr<State> state, QString url, QString name);

    std::shared_ptr<State> state_;
};

}  // namespace pellora
