/*
 * Keeps images on disk, one file per address, and downloads those not yet there. A request looks
 * on disk, then joins a download already running for the same file name, and only then starts one.
 * The download shrinks the image, stores it and removes itself from the shared map. Storage
 * failures cost only the cached copy, while download failures reach the waiting callers.
 */
#include "PelloraShareCore/ShareSupport/BookmarkImageCache.h"

#include "PelloraShareCore/AppGroup/AppGroupContainer.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageThumbnailer.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunBlocking.h"
#include "platform/foundation/Settled.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/StandardPaths.h"

PELLORA_LOGGING_CATEGORY(lcImageCache, "ImageCache")

namespace pellora {

namespace {

// "<type>.<case>" of an error: never a URL, a path's content or a message from elsewhere.
QString errorName(const std::exception_ptr& error)
{
    if (const auto* known = as<Error>(error))
        return known->typeName() + QLatin1Char('.') + known->caseName();
    return QStringLiteral("unknown");
}

}  // namespace

// Shared with each running download, which can thus finish, store its file and clear its map entry
// after the cache object is gone.
struct BookmarkImageCache::State {
    QString directory;
    std::shared_ptr<BookmarkImageFetching> fetcher;
    std::map<QString, TaskHandle<QByteArray>> inFlight;  // main thread only
};

BookmarkImageCache::BookmarkImageCache(QString directory, std::shared_ptr<BookmarkImageFetching> fetcher)
    : state_(std::make_shared<State>(State{std::move(directory), std::move(fetcher), {}}))
{}

BookmarkImageCache::~BookmarkImageCache() = default;

QString BookmarkImageCache::defaultDirectory(const QProcessEnvironment& environment)
{
    if (const auto container = AppGroupContainer::locate(environment))
        return *container + u'/' + QLatin1String(directoryName);
    const QString caches = StandardPaths::fromEnvironment(environment).caches();
    FileSystem::createDirectories(caches, FileSystem::DirectoryPermissions::OwnerOnly);
    return caches + u'/' + QLatin1String(directoryName);
}

// For a caller that needs some directory even when the usual one cannot be set up; it then gets
// one under the temporary directory.
QString BookmarkImageCache::companionDirectory(const QProcessEnvironment& environment)
{
    try {
        return defaultDirectory(environment);
    } catch (const std::exception&) {
        return StandardPaths::fromEnvironment(environment).temporaryDirectory() + u'/' + QLatin1String(directoryName);
    }
}

// The hash gives a name of fixed length without separators, whatever the address contains. It
// depends on the exact text, so two spellings of an address are two entries, and it also serves as
// the key of inFlight.
QString BookmarkImageCache::fileName(const QString& url)
{
    return Sha256::hexString(url.toUtf8());
}

const QString& BookmarkImageCache::directory() const
{
    return state_->directory;
}

// A file that cannot be read counts as not cached, so data() goes on to download it.
std::optional<QByteArray> BookmarkImageCache::cachedData(const QString& url) const
{
    try {
        return FileSystem::readFileIfExists(state_->directory + u'/' + fileName(url));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Failures end here in the log, because the caller already has the bytes and can still deliver
// them.
void BookmarkImageCache::write(const State& state, const QByteArray& data, const QString& path)
{
    try {
        FileSystem::createDirectories(state.directory, FileSystem::DirectoryPermissions::Default);
        FileSystem::writeAtomically(path, data);
    } catch (...) {
        qCCritical(lcImageCache).noquote() << "画像キャッシュの保存に失敗:" << errorName(std::current_exception());
    }
}

void BookmarkImageCache::store(const QByteArray& data, const QString& url) const
{
    write(*state_, data, state_->directory + u'/' + fileName(url));
}

// Running downloads are not stopped; one that finishes later creates the directory again through
// write().
void BookmarkImageCache::removeAll() const
{
    FileSystem::remove(state_->directory);
}

QCoro::Task<QByteArray> BookmarkImageCache::download(std::shared_ptr<State> state, QString url, QString name)
{
    // Failures are held until the map entry is erased, so both outcomes clear it and a failed
    // address can be tried again by a later call.
    std::exception_ptr failure;
    QByteArray result;
    try {
        // The download's own token is never stopped: no caller owns it.
        auto fetching = state->fetcher->fetchImageData(url, {});
        QByteArray downloaded = co_await std::move(fetching);
        auto thumbnailing = runBlocking(
            [downloaded] { return BookmarkImageThumbnailer::thumbnailData(downloaded, thumbnailMaxPixelSize); });
        const std::optional<QByteArray> thumbnail = co_await std::move(thumbnailing);
        // Data that yields no thumbnail is kept as downloaded.
        result = thumbnail ? *thumbnail : downloaded;
        write(*state, result, state->directory + u'/' + name);
    } catch (...) {
        failure = std::current_exception();
    }
    state->inFlight.erase(name);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<QByteArray> BookmarkImageCache::data(QString url, std::stop_token stop)
{
    requireMainThread("BookmarkImageCache::data");
    // A copy of its own, so the state does not depend on this object while the coroutine is
    // suspended.
    const auto state = state_;
    checkCancellation(stop);
    const QString name = fileName(url);
    // From here to the registration of a new download nothing suspends: one download per name.
    if (auto stored = cachedData(url))
        co_return std::move(*stored);
    auto running = state->inFlight.find(name);
    if (running == state->inFlight.end()) {
        auto handle = TaskHandle<QByteArray>::start(
            [state, url, name]() -> QCoro::Task<QByteArray> { return download(state, url, name); });
        running = state->inFlight.emplace(name, std::move(handle)).first;
    }
    // Copied out of the map, because the download erases its entry when it ends and the iterator
    // would then be invalid.
    const TaskHandle<QByteArray> task = running->second;
    // The stop token goes to this caller's wait only; the download carries on for others waiting
    // on it.
    auto waiting = task.value(std::move(stop));
    co_return co_await std::move(waiting);
}

// Loads through data() for its effect on the cache; errors are logged at debug level and not
// passed on.
QCoro::Task<void> BookmarkImageCache::prefetch(QString url, std::stop_token stop)
{
    auto loading = settled(data(std::move(url), std::move(stop)));
    const Settled<QByteArray> loaded = co_await std::move(loading);
    if (loaded.error)
        qCDebug(lcImageCache).noquote() << "画像のプリフェッチに失敗:" << errorName(loaded.error);
}

// Counts downloads, not callers: several waiting for one address add up to one.
std::size_t BookmarkImageCache::inFlightCount() const
{
    return state_->inFlight.size();
}

}  // namespace pellora
