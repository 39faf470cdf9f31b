/*
 * Downloads one file over HTTPS with libcurl into a destination that may already hold a prefix of
 * it. download() performs one curl transfer per hop and follows redirects itself, so that it can
 * check each target against the hub's hosts. The callbacks share a Hop with it: onHeader() judges
 * the response head, onBody() appends accepted bytes, onTransferInfo() watches for a stop, and
 * each records in `ending` why it broke off. Control then returns to the loop, which restarts,
 * follows, fails or finishes. A failed call leaves the received bytes for a later continuation,
 * except where they are marked untrusted.
 */
#include "inference/summary/CompanionModelHTTPDownload.h"

#include "inference/summary/CompanionModelInstallerFailure.h"
#include "inference/summary/ModelDownloadDelegate.h"
#include "platform/foundation/Cancellation.h"
#include "platform/foundation/FileSystem.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/Logging.h"
#include "platform/foundation/ScopeGuard.h"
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

// The destination the body goes to. It keeps what it received, however the download ends.
class DestinationFile {
public:
    explicit DestinationFile(const QString& path) : path_(path)
    {
        // Without O_TRUNC the bytes of an earlier transfer survive the open. O_NOFOLLOW makes the
        // open fail when the path itself is a symbolic link.
        fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw FileSystemError::fromErrno(QStringLiteral("open"), path_);
        struct stat status {};
        if (::fstat(fd_, &status) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("fstat"), path_);
        if (!S_ISREG(status.st_mode))
            throw FileSystemError(QStringLiteral("open"), path_, EINVAL);
        // Writing starts after the bytes already held, so a continued body lands directly behind
        // its prefix.
        if (::lseek(fd_, 0, SEEK_END) < 0)
            throw FileSystemError::fromErrno(QStringLiteral("lseek"), path_);
    }
    ~DestinationFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    DestinationFile(const DestinationFile&) = delete;
    DestinationFile& operator=(const DestinationFile&) = delete;

    // Appends everything.
    void write(const char* data, size_t size)
    {
        // Wraps curl's buffer without copying it; the buffer is valid only while the write
        // callback runs.
        FileSystem::writeAll(fd_, QByteArray::fromRawData(data, qsizetype(size)), path_);
    }

    qint64 size() const
    {
        struct stat status {};
        if (::fstat(fd_, &status) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("fstat"), path_);
        return status.st_size;
    }

    // Drops every byte held, for a transfer that starts again.
    void empty()
    {
        // Truncating does not move the file offset. Without the seek, a file emptied at offset 500
        // would get its next byte at 500, behind 500 zero bytes.
        if (::ftruncate(fd_, 0) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("ftruncate"), path_);
        if (::lseek(fd_, 0, SEEK_SET) < 0)
            throw FileSystemError::fromErrno(QStringLiteral("lseek"), path_);
    }

    // Flushed and closed.
    void finish()
    {
        // An fsync interrupted by a signal is repeated; any other failure is reported, since the
        // data may not have reached the disk.
        while (::fsync(fd_) != 0) {
            if (errno != EINTR)
                throw FileSystemError::fromErrno(QStringLiteral("fsync"), path_);
        }
        const int result = ::close(fd_);
        // Cleared before the result is looked at, so that the destructor does not close the same
        // number again, even when this throws.
        fd_ = -1;
        if (result != 0 && errno != EINTR)
            throw FileSystemError::fromErrno(QStringLiteral("close"), path_);
    }

private:
    QString path_;
    int fd_ = -1;
};

// "bytes FIRST-LAST/TOTAL" of a Content-Range header; absent for any other form.
struct ContentRange {
    qint64 first = 0;
    // Inclusive: the last byte of a 1000-byte file is 999.
    qint64 last = 0;
    qint64 total = 0;
};

std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray spec = text.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    const qsizetype slash = spec.indexOf('/');
    if (dash <= 0 || slash <= dash + 1 || slash + 1 >= spec.size())
        return std::nullopt;
    // Digits only, so signs, inner spaces and the "*" of an unknown total are refused. Eighteen
    // digits fit a qint64, which makes an overflow impossible.
    const auto number = [](QByteArrayView digits) -> std::optional<qint64> {
        if (digits.isEmpty() || digits.size() > 18)
            return std::nullopt;
        for (const char digit : digits) {
            if (digit < '0' || digit > '9')
                return std::nullopt;
        }
        return digits.toLongLong();
    };
    const auto first = number(QByteArrayView(spec).first(dash));
    const auto last = number(QByteArrayView(spec).sliced(dash + 1, slash - dash - 1));
    const auto total = number(QByteArrayView(spec).sliced(slash + 1));
    if (!first || !last || !total)
        return std::nullopt;
    return ContentRange{.first = *first, .last = *last, .total = *total};
}

// One hop's state, shared with curl's callbacks.
struct Hop {
    // Why a callback ended the transfer. curl reports merely that a callback aborted, so
    // download() needs this to tell a redirect from a real failure. `complete` is the starting
    // value and also stays when curl itself fails, as on a timeout.
    enum class Ending { complete, redirect, finalHead, rangeRefused, sizeRejected, writeFailed, stopped };

    Hop(CURL* easy, QByteArray address, ModelDownloadDelegate& delegate, DestinationFile& file, qint64 rangeStart,
        const std::stop_token& stop)
        : easy(easy), address(std::move(address)), delegate(delegate), file(file), rangeStart(rangeStart),
          written(rangeStart), stop(stop)
    {}

    CURL* easy;
    QByteArray address;
    ModelDownloadDelegate& delegate;
    DestinationFile& file;
    const qint64 rangeStart;  // the bytes held and asked to be continued; 0 for no Range
    qint64 written;           // the bytes the file holds
    const std::stop_token& stop;

    long status = 0;
    // The raw header values are collected line by line and judged at the blank line that ends the
    // head; `location` is the resolved form, set only for a redirect.
    std::optional<QByteArray> locationHeader;
    std::optional<QByteArray> contentRangeHeader;
    std::optional<QByteArray> location;
    // Size of the whole file as the response announces it, prefix included; -1 when unknown.
    qint64 announced = -1;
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

// curl calls this once per header line. Returning the full length continues the transfer;
// returning 0 makes curl_easy_perform() fail with a write error, which is how a response is
// dropped before its body.
size_t onHeader(char* data, size_t size, size_t count, void* context)
{
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    const QByteArrayView line(data, qsizetype(length));
    if (line != "\r\n" && line != "\n") {
        if (line.size() > 9 && QByteArrayView(line.first(9)).compare("location:", Qt::CaseInsensitive) == 0)
            hop.locationHeader = line.sliced(9).trimmed().toByteArray();
        if (line.size() > 14 && QByteArrayView(line.first(14)).compare("content-range:", Qt::CaseInsensitive) == 0)
            hop.contentRangeHeader = line.sliced(14).trimmed().toByteArray();
        return length;
    }
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    // The headers of an interim response are forgotten so that they cannot be taken for those of
    // the final one.
    if (status < 200) {
        hop.locationHeader.reset();
        hop.contentRangeHeader.reset();
        return length;  // an interim response; the real head follows
    }
    hop.status = status;
    curl_off_t announced = -1;
    curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (status == 200) {
        if (hop.written > 0) {
            // The server starts again from the first byte: so does the file.
            try {
                hop.file.empty();
            } catch (...) {
                hop.writeError = std::current_exception();
                hop.ending = Hop::Ending::writeFailed;
                return 0;
            }
            hop.written = 0;
            hop.delegate.didRestart();
        }
        hop.announced = announced;
        hop.receivingBody = true;
        return length;
    }
    if (hop.rangeStart > 0 && (status == 206 || status == 416)) {
        const qint64 expected = hop.delegate.expectedBytes();
        const std::optional<ContentRange> range
            = hop.contentRangeHeader ? parseContentRange(*hop.contentRangeHeader) : std::nullopt;
        // A continuation must cover exactly the rest of the file. With 500 of 1000 bytes held,
        // only "bytes 500-999/1000" will do; another start would join the wrong bytes, and another
        // total means a different file.
        if (status == 416 || !range || range->first != hop.rangeStart || range->last != expected - 1
            || range->total != expected) {
            hop.ending = Hop::Ending::rangeRefused;
            return 0;
        }
        // The Content-Length of a 206 counts only the part sent: 500 held plus 500 announced gives
        // 1000, the same whole-file measure that onBody() passes as its first argument.
        hop.announced = announced < 0 ? -1 : hop.rangeStart + announced;
        hop.receivingBody = true;
        return length;
    }
    // Any other response is final or a redirect; its body is never read.
    if (status >= 300 && status < 400 && hop.locationHeader)
        hop.location = resolvedLocation(hop.address, *hop.locationHeader);
    // A 3xx whose Location is missing or does not resolve is a final response like any other.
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
        // The delegate is asked with the total this chunk would lead to, before the write, so a
        // refused chunk does not reach the file.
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

// curl calls this regularly, also while no data arrives, so a stop does not have to wait for the
// next chunk. A non-zero return aborts the transfer.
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
    DestinationFile file(to);
    // A failed call keeps what it received for a continuation, unless that is nothing or the
    // response was too large or too short (its bytes cannot be trusted).
    bool finished = false;
    bool untrusted = false;
    // Declared after `file` and therefore run before its destructor, while the descriptor that
    // size() needs is still open. File system errors are swallowed here so that the failure
    // already under way is the one the caller sees.
    const ScopeGuard dropUseless([&] {
        if (finished)
            return;
        try {
            if (untrusted || file.size() == 0)
                FileSystem::removeIfExists(to);
        } catch (const FileSystemError&) {}
    });
    qint64 held = file.size();
    if (held == expectedBytes) {
        // Complete already (the process ended before its check): the caller's digest decides.
        if (progress)
            progress(held);
        return;
    }
    // A file longer than expected cannot be a prefix of the right one.
    if (held > expectedBytes) {
        file.empty();
        held = 0;
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        throw TransportError(TransportError::Case::unknown, CURLE_FAILED_INIT);
    // curl keeps a pointer to the list rather than a copy, so it has to outlive the transfers
    // below. String options are copied, which is why temporaries can be passed for them.
    CurlList connectTo;
    for (const QByteArray& entry : options_.loadingOptions.connectTo)
        connectTo.append(entry);

    CURL* handle = easy.get();
    setCurlOption(handle, CURLOPT_PROTOCOLS_STR, "https");
    setCurlOption(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects are left to the loop below; curl would follow them without asking hub_.
    setCurlOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setCurlOption(handle, CURLOPT_NOSIGNAL, 1L);
    // An empty string also switches off proxies named in the environment, which leaving the option
    // unset would not.
    setCurlOption(handle, CURLOPT_PROXY, "");
    setCurlOption(handle, CURLOPT_NETRC, long(CURL_NETRC_IGNORED));
    setCurlOption(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    setCurlOption(handle, CURLOPT_CONNECTTIMEOUT, long(options_.stallTimeout.count()));
    // Together with the next option: a transfer averaging less than 1 byte per second for the
    // stall timeout is aborted.
    setCurlOption(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    setCurlOption(handle, CURLOPT_LOW_SPEED_TIME, long(options_.stallTimeout.count()));
    if (const auto& caBundle = options_.loadingOptions.caBundlePath)
        setCurlOption(handle, CURLOPT_CAINFO, QFile::encodeName(*caBundle).constData());
    if (connectTo.get())
        setCurlOption(handle, CURLOPT_CONNECT_TO, connectTo.get());
    setCurlOption(handle, CURLOPT_HEADERFUNCTION, onHeader);
    setCurlOption(handle, CURLOPT_WRITEFUNCTION, onBody);
    setCurlOption(handle, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    // curl does not call the transfer callback unless this is turned off.
    setCurlOption(handle, CURLOPT_NOPROGRESS, 0L);

    QByteArray address = from.toEncoded();
    curl_off_t usedMicroseconds = 0;
    long finalStatus = 0;
    QUrl finalAddress;
    // One pass per request. The same handle serves them all, so whatever differs between hops is
    // set again in each pass.
    for (int redirects = 0;; ++redirects) {
        const curl_off_t totalMicroseconds = curl_off_t(options_.totalTimeout.count()) * 1'000'000;
        // The total timeout is one budget for all hops. With 60 s allowed and 12.5 s used, 47,500
        // ms are left. Zero must not reach curl, which takes it as no limit.
        const curl_off_t leftMilliseconds = (totalMicroseconds - usedMicroseconds) / 1000;
        if (leftMilliseconds <= 0)
            throw TransportError(TransportError::Case::timedOut, CURLE_OPERATION_TIMEDOUT);
        Hop hop(handle, address, delegate, file, held, stop);
        const QByteArray range = QByteArray::number(held) + '-';
        // The null pointer clears a range set by an earlier pass. "500-" asks for everything from
        // byte 500 on.
        setCurlOption(handle, CURLOPT_RANGE, held > 0 ? range.constData() : nullptr);
        setCurlOption(handle, CURLOPT_URL, address.constData());
        setCurlOption(handle, CURLOPT_TIMEOUT_MS, long(leftMilliseconds));
        // `hop` lives for one pass, so the callbacks must be pointed at the new one before each
        // transfer.
        setCurlOption(handle, CURLOPT_HEADERDATA, &hop);
        setCurlOption(handle, CURLOPT_WRITEDATA, &hop);
        setCurlOption(handle, CURLOPT_XFERINFODATA, &hop);
        const CURLcode result = curl_easy_perform(handle);
        curl_off_t hopMicroseconds = 0;
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &hopMicroseconds);
        usedMicroseconds += hopMicroseconds;

        // Tested before `result`, which is an error here because onHeader() returned 0. With
        // `held` at 0 no further request carries a range, so this happens at most once per call.
        // It goes back to the original address and uses up one step of the redirect count.
        if (hop.ending == Hop::Ending::rangeRefused) {
            // The held bytes cannot be continued: this file starts again from its first byte.
            qCInfo(lcModelDownload) << "a ranged request was refused; the file starts again";
            file.empty();
            delegate.didRestart();
            held = 0;
            address = from.toEncoded();
            continue;
        }
        // An error is the normal result for a redirect or a final head, since onHeader() cut those
        // off on purpose; they go on to the code below. A refused size is tested first, then a
        // stored exception is rethrown now that curl's frames are gone.
        if (result != CURLE_OK) {
            if (delegate.rejectedSize()) {
                untrusted = true;
                fail(Failure::Case::invalidModel);
            }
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
        // A 206 whose range was accepted completes the file just as a 200 does. A 206 that nobody
        // asked for keeps its status and fails below.
        finalStatus = hop.status == 206 && hop.receivingBody ? 200 : hop.status;
        if (hop.ending != Hop::Ending::redirect)
            break;
        const QUrl target = QUrl::fromEncoded(*hop.location, QUrl::StrictMode);
        if (!hub_.isAcceptable(target)) {
            qCInfo(lcModelDownload) << "refused a redirect to" << Logging::loggableUrl(target);
            // finalStatus is still the 3xx, so the check after the loop reports a network failure.
            break;  // the redirect itself is the final response
        }
        if (redirects == maximumRedirects)
            throw TransportError(TransportError::Case::httpTooManyRedirects, CURLE_TOO_MANY_REDIRECTS);
        address = *hop.location;
    }

    // Catches a stop that came after the last transfer callback. The file is not marked untrusted,
    // so its bytes stay for a continuation.
    checkCancellation(stop);
    if (finalStatus != 200 || !hub_.isAcceptable(finalAddress)) {
        untrusted = true;  // bytes of a response that is not the hub's answer
        fail(Failure::Case::network);
    }
    // A response that announces no length can end early without any error from curl, so the size
    // on disk is compared as well.
    if (file.size() != expectedBytes) {
        untrusted = true;
        fail(Failure::Case::invalidModel);
    }
    file.finish();
    // Set only after the flush and close succeeded; until then the guard treats the call as
    // failed.
    finished = true;
}

}  // namespace pellora
