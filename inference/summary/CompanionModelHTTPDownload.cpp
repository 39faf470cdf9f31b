#include "inference/summary/CompanionModelHTTPDownload.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "inference/summary/ModelDownloadDelegate.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/ScopeGuard.h"
#include "platform/foundation/Uuid.h"
#include "platform/network/CurlList.h"
#include "platform/network/CurlOptions.h"
#include "platform/network/TransportError.h"

#include <QFile>
#include <cerrno>
#include <curl/curl.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

PELLORA_LOGGING_CATEGORY(lcModelDownload, "ModelDownload")

namespace pellora {

namespace {

using Failure = CompanionModelInstallerFailure;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The partial file the body goes to; removed when the download ends, however it ends.
class PartialFile {
public:
    explicit PartialFile(const QString& destination)
        : path_(parentOf(destination) + QStringLiteral("/.partial-") + Uuid::text(Uuid::random()))
    {
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw FileSystemError::fromErrno(QStringLiteral("open"), path_);
    }
    ~PartialFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!moved_)
            ::unlink(QFile::encodeName(path_).constData());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const QString& path() const { return path_; }
    int descriptor() const { return fd_; }

    // Appends everything.
    void write(const char* data, size_t size)
    {
        FileSystem::writeAll(fd_, QByteArray::fromRawData(data, qsizetype(size)), path_);
    }

    qint64 size() const
    {
        struct stat status {};
        if (::fstat(fd_, &status) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("fstat"), path_);
        return status.st_size;
    }

    // Flushed and closed, then moved to `destination`, which must not exist.
    void moveTo(const QString& destination)
    {
        while (::fsync(fd_) != 0) {
            if (errno != EINTR)
                throw FileSystemError::fromErrno(QStringLiteral("fsync"), path_);
        }
        const int result = ::close(fd_);
        fd_ = -1;
        if (result != 0 && errno != EINTR)
            throw FileSystemError::fromErrno(QStringLiteral("close"), path_);
        FileSystem::moveNoReplace(path_, destination);
        moved_ = true;
    }

private:
    QString path_;
    int fd_ = -1;
    bool moved_ = false;
};

// One hop's state, shared with curl's callbacks.
struct Hop {
    enum class Ending { complete, redirect, finalHead, sizeRejected, writeFailed, stopped };

    Hop(CURL* easy, QByteArray address, ModelDownloadDelegate& delegate, PartialFile& file, const std::stop_token& stop)
        : easy(easy), address(std::move(address)), delegate(delegate), file(file), stop(stop)
    {}

    CURL* easy;
    QByteArray address;
    ModelDownloadDelegate& delegate;
    PartialFile& file;
    const std::stop_token& stop;

    long status = 0;
    std::optional<QByteArray> locationHeader;
    std::optional<QByteArray> location;
    qint64 announced = -1;
    qint64 written = 0;
    std::exception_ptr writeError;
    Ending ending = Ending::complete;
    bool receivingBody = false;
};

// The Location reference resolved against the address it came from, as curl itself would; absent
// when it is no URL.
std::optional<QByteArray> resolvedLocation(const QByteArray& base, const QByteArray& reference)
{
    const std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK
        || curl_url_set(url.get(), CURLUPART_URL, reference.constData(), 0) != CURLUE_OK)
        return std::nullopt;
    char* resolved = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK)
        return std::nullopt;
    QByteArray result(resolved);
    curl_free(resolved);
    return result;
}

size_t onHeader(char* data, size_t size, size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    const QByteArrayView line(data, qsizetype(length));
    if (line != "\r\n" && line != "\n") {
        if (line.size() > 9 && QByteArrayView(line.first(9)).compare("location:", Qt::CaseInsensitive) == 0)
            hop.locationHeader = line.sliced(9).trimmed().toByteArray();
        return length;
    }
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        hop.locationHeader.reset();
        return length;  // an interim response; the real head follows
    }
    hop.status = status;
    if (status == 200) {
        curl_off_t announced = -1;
        curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        hop.announced = announced;
        hop.receivingBody = true;
        return length;
    }
    // Any other response is final or a redirect; its body is never read.
    if (status >= 300 && status < 400 && hop.locationHeader)
        hop.location = resolvedLocation(hop.address, *hop.locationHeader);
    hop.ending = hop.location ? Hop::Ending::redirect : Hop::Ending::finalHead;
    return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    if (!hop.receivingBody)
        return 0;
    try {  // nothing may be thrown through curl: the progress callback and the write are caught
        if (!hop.delegate.didWriteData(hop.written + qint64(length), hop.announced)) {
            hop.ending = Hop::Ending::sizeRejected;
            return 0;
        }
        hop.file.write(data, length);
    } catch (...) {
        hop.writeError = std::current_exception();
        hop.ending = Hop::Ending::writeFailed;
        return 0;
    }
    hop.written += qint64(length);
    return length;
}

int onTransferInfo(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& hop = *static_cast<Hop*>(context);
    if (hop.stop.stop_requested()) {
        hop.ending = Hop::Ending::stopped;
        return 1;
    }
    return 0;
}

[[noreturn]] void fail(Failure::Case errorCase)
{
    throw Failure(errorCase);
}

}  // namespace

CompanionModelHTTPDownload::CompanionModelHTTPDownload(ModelHubHosts hub)
    : CompanionModelHTTPDownload(std::move(hub), Options())
{}

CompanionModelHTTPDownload::CompanionModelHTTPDownload(ModelHubHosts hub, Options options)
    : hub_(std::move(hub)), options_(std::move(options))
{}

void CompanionModelHTTPDownload::download(const QUrl& from, const QString& to, qint64 expectedBytes,
                                          const Progress& progress, const std::stop_token& stop) const
{
    initializeCurlOnce();
    ModelDownloadDelegate delegate(expectedBytes, progress);
    PartialFile file(to);
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw TransportError(TransportError::Case::unknown, CURLE_FAILED_INIT);
    CurlList connectTo;
    for (const QByteArray& entry : options_.loadingOptions.connectTo)
        connectTo.append(entry);

    CURL* handle = easy.get();
    setCurlOption(handle, CURLOPT_PROTOCOLS_STR, "https");
    setCurlOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setCurlOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setCurlOption(handle, CURLOPT_NOSIGNAL, 1L);
    setCurlOption(handle, CURLOPT_PROXY, "");
    setCurlOption(handle, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    setCurlOption(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    setCurlOption(handle, CURLOPT_CONNECTTIMEOUT, long(options_.stallTimeout.count()));
    setCurlOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setCurlOption(handle, CURLOPT_LOW_SPEED_TIME, long(options_.stallTimeout.count()));
    if (const auto& caBundle = options_.loadingOptions.caBundlePath)
        setCurlOption(handle, CURLOPT_CAINFO, QFile::encodeName(*caBundle).constData());
    if (connectTo.get())
        setCurlOption(handle, CURLOPT_CONNECT_TO, connectTo.get());
    setCurlOption(handle, CURLOPT_HEADERFUNCTION, onHeader);
    setCurlOption(handle, CURLOPT_WRITEFUNCTION, onBody);
    setCurlOption(handle, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    setCurlOption(handle, CURLOPT_NOPROGRESS, 0L);

    QByteArray address = from.toEncoded();
    curl_off_t usedMicroseconds = 0;
    long finalStatus = 0;
    QUrl finalAddress;
    for (int redirects = 0;; ++redirects) {
        const curl_off_t totalMicroseconds = curl_off_t(options_.totalTimeout.count()) * 1'000'000;
        const curl_off_t leftMilliseconds = (totalMicroseconds - usedMicroseconds) / 1000;
        if (leftMilliseconds <= 0)
            throw TransportError(TransportError::Case::timedOut, CURLE_OPERATION_TIMEDOUT);
        Hop hop(handle, address, delegate, file, stop);
        setCurlOption(handle, CURLOPT_URL, address.constData());
        setCurlOption(handle, CURLOPT_TIMEOUT_MS, long(leftMilliseconds));
        setCurlOption(handle, CURLOPT_HEADERDATA, &hop);
        setCurlOption(handle, CURLOPT_WRITEDATA, &hop);
        setCurlOption(handle, CURLOPT_XFERINFODATA, &hop);
        const CURLcode result = curl_easy_perform(handle);
        curl_off_t hopMicroseconds = 0;
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &hopMicroseconds);
        usedMicroseconds += hopMicroseconds;

        if (result != CURLE_OK) {
            if (delegate.rejectedSize())
                fail(Failure::Case::invalidModel);
            if (hop.ending == Hop::Ending::writeFailed)
                std::rethrow_exception(hop.writeError);
            if (hop.ending != Hop::Ending::redirect && hop.ending != Hop::Ending::finalHead) {
                long osErrno = 0;
                curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
                throw TransportError::fromCurl(result, osErrno);
            }
        }
        char* effective = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
        finalAddress = QUrl::fromEncoded(effective ? QByteArray(effective) : address, QUrl::StrictMode);
        finalStatus = hop.status;
        if (hop.ending != Hop::Ending::redirect)
            break;
        const QUrl target = QUrl::fromEncoded(*hop.location, QUrl::StrictMode);
        if (!hub_.isAcceptable(target)) {
            qCInfo(lcModelDownload) << "refused a redirect to" << Logging::loggableUrl(target);
            break;  // the redirect itself is the final response
        }
        if (redirects == maximumRedirects)
            throw TransportError(TransportError::Case::httpTooManyRedirects, CURLE_TOO_MANY_REDIRECTS);
        address = *hop.location;
    }

    checkCancellation(stop);
    if (finalStatus != 200 || !hub_.isAcceptable(finalAddress))
        fail(Failure::Case::network);
    if (file.size() != expectedBytes)
        fail(Failure::Case::invalidModel);
    file.moveTo(to);
}

}  // namespace pellora
