/*
 * Exercises an image cache that keeps one file per URL and asks a fetcher for what it lacks. A
 * scripted fetcher replaces the network and can hold a download open, which lets a test act
 * between its start and its end. The tests then compare three views: the bytes a caller gets, the
 * file on disk, and the number of downloads in flight. Failed writes show only in the log, so a
 * message handler collects the cache's own category.
 */
#include "PelloraShareCore/ShareSupport/BookmarkImageCache.h"

#include "ImageTestFixtures.h"
#include "PelloraShareCore/ShareSupport/BookmarkImageFetchError.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QStringList>
#include <deque>

namespace pellora {
namespace {

// Answers each fetch when the test says so, with the bytes or error queued for its URL.
class ScriptedFetcher final : public BookmarkImageFetching {
public:
    // The URL is recorded and the gate stored before the coroutine waits, so once a test sees the
    // URL in fetched, release will reach that download. The failure and the body are read after
    // the gate opens, which means a test may still change them while the fetch is held.
    QCoro::Task<QByteArray> fetchImageData(QString url, std::stop_token stop) override
    {
        fetched.push_back(url);
        auto gate = std::make_shared<Completion<void>>();
        gates.push_back(gate);
        if (!holding)
            gate->complete();
        co_await gate->wait(stop);
        if (failure)
            std::rethrow_exception(failure);
        co_return QByteArray(body);
    }

    // Opens the gates handed out so far. It leaves holding as it is, so a fetch that starts later
    // waits for another release.
    void release()
    {
        for (auto& gate : gates)
            gate->complete();
    }

    QByteArray body = "image bytes";
    // Null lets fetches succeed. Once set, it is thrown by each fetch until a test resets it.
    std::exception_ptr failure;
    bool holding = false;
    QStringList fetched;
    std::vector<std::shared_ptr<Completion<void>>> gates;
};

// The messages of the "ImageCache" category.
class ImageCacheLog {
public:
    // Qt takes the handler as a plain function pointer, so the lambda cannot capture this object
    // and has to write to the static list. That list outlives the object, which is why it is
    // cleared here, and two logs alive at once would share it.
    ImageCacheLog()
    {
        lines().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            // Messages of other categories are dropped while the log is installed, because the
            // previous handler is not called.
            if (QString::fromUtf8(context.category).endsWith(QLatin1String(".ImageCache")))
                lines() << message;
        });
    }
    // Without this, messages of later tests would still go into the list.
    ~ImageCacheLog() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler previous_;
};

class BookmarkImageCacheTest : public ::testing::Test {
protected:
    // Only names the path and creates nothing; the removeAll test relies on the directory being
    // absent at the start.
    QString directory() const { return scratch.path() + QStringLiteral("/ImageCache"); }
    QString pathOf(const QString& url) const { return directory() + u'/' + BookmarkImageCache::fileName(url); }

    test::ScratchDirectory scratch;
    std::shared_ptr<ScriptedFetcher> fetcher = std::make_shared<ScriptedFetcher>();
    // The initializer calls directory(), which reads scratch, so scratch and fetcher must be
    // declared before cache.
    BookmarkImageCache cache{directory(), fetcher};
    const QString url = QStringLiteral("https://ex.com/cover.png");
};

TEST_F(BookmarkImageCacheTest, FileNameIsTheDigestOfTheTextAsGiven)
{
    EXPECT_EQ(BookmarkImageCache::fileName(QStringLiteral("")),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // These differ only in host case or a fragment. Three names left after removing duplicates
    // prove that the URL is not normalized before it is named.
    const QStringList urls{QStringLiteral("https://Ex.com/a"), QStringLiteral("https://ex.com/a"),
                           QStringLiteral("https://ex.com/a#f")};
    QStringList names;
    for (const QString& each : urls)
        names << BookmarkImageCache::fileName(each);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 3);
    for (const QString& name : names)
        EXPECT_EQ(name.size(), 64);
}

TEST_F(BookmarkImageCacheTest, ConcurrentRequestsShareOneDownloadAndOneFile)
{
    fetcher->holding = true;
    auto first = cache.data(url);
    auto second = cache.data(url);
    std::optional<QByteArray> a, b;
    // A coroutine lambda reaches its captures through the closure object, so the lambda is kept in
    // a named local that outlives the running task. The same holds for the returned task.
    auto waitFirst = [&]() -> QCoro::Task<void> { a = co_await std::move(first); };
    auto waitSecond = [&]() -> QCoro::Task<void> { b = co_await std::move(second); };
    auto runningFirst = waitFirst();
    auto runningSecond = waitSecond();
    // Both requests are already waiting here, yet one fetch has started: the second joined the
    // download of the first.
    ASSERT_TRUE(test::spinUntil([&] { return fetcher->fetched.size() == 1; }));
    EXPECT_EQ(cache.inFlightCount(), 1u);
    fetcher->release();
    ASSERT_TRUE(test::spinUntil([&] { return a && b; }));
    EXPECT_EQ(*a, QByteArray("image bytes"));
    EXPECT_EQ(*b, *a);
    EXPECT_EQ(fetcher->fetched.size(), 1);
    EXPECT_EQ(cache.inFlightCount(), 0u);
    EXPECT_EQ(FileSystem::readFile(pathOf(url)), *a);

    // Later requests are answered from the file.
    EXPECT_EQ(test::awaitTask(cache.data(url)), *a);
    EXPECT_EQ(fetcher->fetched.size(), 1);
}

TEST_F(BookmarkImageCacheTest, AStoredFileAnswersWithoutTheNetworkWhateverTheScheme)
{
    // The stored file is looked up before the fetcher is asked, so a scheme that could not be
    // downloaded makes no difference.
    const QString local = QStringLiteral("ftp://files.example/cover");
    cache.store("stored", local);
    EXPECT_EQ(cache.cachedData(local), QByteArray("stored"));
    EXPECT_EQ(test::awaitTask(cache.data(local)), QByteArray("stored"));
    EXPECT_TRUE(fetcher->fetched.isEmpty());
    EXPECT_EQ(cache.cachedData(url), std::nullopt);
}

TEST_F(BookmarkImageCacheTest, AFailedDownloadLeavesNothingAndTheNextCallFetchesAgain)
{
    fetcher->failure = std::make_exception_ptr(BookmarkImageFetchError::httpStatus(404));
    try {
        test::awaitTask(cache.data(url));
        ADD_FAILURE() << "the download succeeded";
    } catch (const BookmarkImageFetchError& error) {
        EXPECT_EQ(error, BookmarkImageFetchError::httpStatus(404));
    }
    EXPECT_FALSE(FileSystem::exists(pathOf(url)));
    // A failed download has to leave the table of running ones, or the next request could be tied
    // to it instead of starting the second fetch checked below.
    EXPECT_EQ(cache.inFlightCount(), 0u);

    fetcher->failure = nullptr;
    EXPECT_EQ(test::awaitTask(cache.data(url)), QByteArray("image bytes"));
    EXPECT_EQ(fetcher->fetched.size(), 2);
}

TEST_F(BookmarkImageCacheTest, AStoppedFirstCallerLosesNothing)
{
    fetcher->holding = true;
    std::stop_source stop;
    auto first = cache.data(url, stop.get_token());
    bool cancelled = false;
    auto waiting = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(first);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    };
    auto running = waiting();
    ASSERT_TRUE(test::spinUntil([&] { return fetcher->fetched.size() == 1; }));
    // Stopping ends this caller's wait, not the download: the caller gets CancellationError while
    // the count stays at 1, and the file is written after release.
    stop.request_stop();
    ASSERT_TRUE(test::spinUntil([&] { return cancelled; }));
    EXPECT_EQ(cache.inFlightCount(), 1u);

    fetcher->release();
    ASSERT_TRUE(test::spinUntil([&] { return cache.inFlightCount() == 0; }));
    EXPECT_EQ(FileSystem::readFile(pathOf(url)), QByteArray("image bytes"));
}

TEST_F(BookmarkImageCacheTest, LargeImagesAreStoredAsThumbnailsSmallOnesAsDownloaded)
{
    // With 1280 as the longer side the image is just within the limit and is stored byte for byte.
    // One more pixel, 1281, turns it into a JPEG 1280 wide.
    fetcher->body = test::encodedImage(1280, 800);
    EXPECT_EQ(test::awaitTask(cache.data(url)), fetcher->body);
    EXPECT_EQ(FileSystem::readFile(pathOf(url)), fetcher->body);

    const QString large = QStringLiteral("https://ex.com/large.png");
    fetcher->body = test::encodedImage(1281, 10);
    const QByteArray stored = test::awaitTask(cache.data(large));
    // The caller gets the thumbnail that went to disk, not the bytes that were downloaded, so
    // first and later requests agree.
    EXPECT_EQ(FileSystem::readFile(pathOf(large)), stored);
    const QImage thumbnail = QImage::fromData(stored, "jpeg");
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.width(), 1280);

    // 30000 × 30000 pixels declared in about 110 KB: never decoded, kept as received.
    const QString bomb = QStringLiteral("https://ex.com/bomb.png");
    fetcher->body = test::decompressionBombPng(30000);
    EXPECT_EQ(test::awaitTask(cache.data(bomb)), fetcher->body);
    EXPECT_EQ(FileSystem::readFile(pathOf(bomb)), fetcher->body);

    // The cache does not judge content: bytes that give no thumbnail are stored as they came.
    const QString page = QStringLiteral("https://ex.com/not-an-image");
    fetcher->body = "<html><body>not an image</body></html>";
    EXPECT_EQ(test::awaitTask(cache.data(page)), fetcher->body);
    EXPECT_EQ(FileSystem::readFile(pathOf(page)), fetcher->body);
}

TEST_F(BookmarkImageCacheTest, AFailedWriteIsLoggedAndTheBytesAreStillReturned)
{
    // A regular file where the directory should be: root may write anywhere, but not into a file.
    FileSystem::writeAtomically(directory(), "in the way");
    ImageCacheLog log;
    EXPECT_EQ(test::awaitTask(cache.data(url)), QByteArray("image bytes"));
    cache.store("more", QStringLiteral("https://ex.com/other"));
    // One message from data() and one from store(); neither call throws.
    ASSERT_EQ(ImageCacheLog::lines().size(), 2);
    EXPECT_EQ(ImageCacheLog::lines()[0], QStringLiteral("画像キャッシュの保存に失敗: CocoaError.notADirectory"));
    EXPECT_EQ(ImageCacheLog::lines()[1], ImageCacheLog::lines()[0]);
}

TEST_F(BookmarkImageCacheTest, PrefetchNeverFails)
{
    fetcher->failure = std::make_exception_ptr(BookmarkImageFetchError(BookmarkImageFetchError::Case::emptyBody));
    // An error let through would be rethrown by awaitTask and fail the test, so getting past this
    // line is the check.
    test::awaitTask(cache.prefetch(url, {}));
    fetcher->failure = nullptr;
    test::awaitTask(cache.prefetch(url, {}));
    EXPECT_EQ(cache.cachedData(url), QByteArray("image bytes"));
}

TEST_F(BookmarkImageCacheTest, RemoveAllDeletesTheDirectoryAndFailsWhenThereIsNone)
{
    try {
        cache.removeAll();
        ADD_FAILURE() << "removing a missing directory succeeded";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.errorCase(), FileSystemError::Case::noSuchFile);
    }
    cache.store("stored", url);
    cache.removeAll();
    EXPECT_FALSE(FileSystem::exists(directory()));
    EXPECT_EQ(cache.cachedData(url), std::nullopt);
}

TEST_F(BookmarkImageCacheTest, ADownloadRunningThroughRemoveAllStillStoresItsFile)
{
    cache.store("older", QStringLiteral("https://ex.com/older"));
    fetcher->holding = true;
    auto loading = cache.data(url);
    ASSERT_TRUE(test::spinUntil([&] { return fetcher->fetched.size() == 1; }));
    // The directory vanishes between the start of the download and its write, so storing has to
    // create it again. Only the older file stays gone.
    cache.removeAll();
    fetcher->release();
    EXPECT_EQ(test::awaitTask(std::move(loading)), QByteArray("image bytes"));
    EXPECT_EQ(FileSystem::readFile(pathOf(url)), QByteArray("image bytes"));
    EXPECT_EQ(cache.cachedData(QStringLiteral("https://ex.com/older")), std::nullopt);
}

TEST_F(BookmarkImageCacheTest, DefaultDirectoryPrefersTheAppGroup)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), scratch.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.path() + QStringLiteral("/cache"));
    const QString chosen = BookmarkImageCache::defaultDirectory(environment);
    // Both XDG folders lie under the scratch path, which is also HOME, so the prefix must include
    // /data/ to show which one was chosen.
    EXPECT_TRUE(chosen.startsWith(scratch.path() + QStringLiteral("/data/"))) << chosen.toStdString();
    EXPECT_TRUE(chosen.endsWith(QStringLiteral("/ImageCache")));
    EXPECT_FALSE(FileSystem::exists(chosen));
}

}  // namespace
}  // namespace pellora
