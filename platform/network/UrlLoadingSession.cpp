/*
 * Runs single HTTP hops on a libcurl multi handle that the Qt event loop drives: socket notifiers
 * and one timer feed libcurl, and finished transfers come back out of act(). load() builds a Hop,
 * starts it and waits on its completion, while the libcurl callbacks reach the same Hop through
 * raw pointers. When the final head is complete the transfer pauses, checkHead() asks the receiver
 * on a later turn, and only an accepted head lets body bytes through. The callbacks record why a
 * hop stopped as flags on it, and load() turns these into an outcome or exception in a fixed order
 * of precedence. Everything shares one thread, so nothing is locked.
 */
#include "platform/network/UrlLoadingSession.h"

#include "platform/foundation/Cancellation.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/EventLoop.h"
#include "platform/foundation/Logging.h"
#include "platform/network/CurlList.h"
#include "platform/network/CurlOptions.h"
#include "platform/network/PeerNotAllowedError.h"
#include "platform/network/TransportError.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <curl/curl.h>
#include <map>
#include <sys/socket.h>

PELLORA_LOGGING_CATEGORY(lcUrlLoading, "UrlLoading")

namespace pellora {

namespace {

// What finish() hands to load(). CURLE_OK alone does not mean a delivered body: a refused head
// ends with it too, so load() reads the hop's flags first.
struct HopResult {
    CURLcode code = CURLE_OK;
    long osErrno = 0;
};

// All heads of one hop together, informational ones included.
constexpr qsizetype maximumHeadBytes = 256 * 1024;

// The empty line that closes a head, with a bare line feed accepted as well.
bool isLineEnd(QByteArrayView line)
{
    return line == "\r\n" || line == "\n";
}

}  // namespace

// One load: an easy handle and what its callbacks share. Lives on the session's thread.
struct Hop {
    // Moves from reading to checking in onHeader(), then to accepted or refused in checkHead(),
    // and never back. onBody() delivers bytes in accepted only.
    enum class HeadState { reading, checking, accepted, refused };

    // Weak, since an owning pointer to itself would keep the hop alive forever. onHeader() locks
    // it to turn libcurl's raw pointer into shared ownership.
    std::weak_ptr<Hop> self;
    UrlLoadingSession::Driver* driver = nullptr;
    CURL* easy = nullptr;
    UrlTransferReceiver* receiver = nullptr;
    // libcurl keeps pointers into these lists instead of copying them, so they must live until the
    // easy handle is cleaned up.
    CurlList headers;
    CurlList resolve;
    CurlList connectTo;
    QByteArray url;
    std::optional<ConnectionPins> pins;
    std::shared_ptr<const AddressPolicy> policy;
    bool allowsPlainHttp = false;

    HeadState state = HeadState::reading;
    UrlResponseHead head;
    // Not reset when a new head starts, so a run of informational heads counts against the same
    // limit.
    qsizetype headBytes = 0;
    bool headTooLarge = false;
    bool inMulti = false;
    bool ended = false;
    bool peerRefused = false;
    bool stoppedByReceiver = false;
    bool checkRunning = false;
    std::exception_ptr receiverError;
    // Its token goes to acceptHead(); finish() triggers it, so a check does not go on working for
    // a transfer that is over.
    std::stop_source checkStop;
    Completion<HopResult> finished;
    Completion<void> checkEnded;

    ~Hop();
};

// Owns the multi handle and translates between it and the event loop. Its address is registered
// with libcurl as callback data, and hops keep a plain pointer to it, so it must outlive both.
class UrlLoadingSession::Driver : public QObject {
public:
    // The deadline is fixed here, once for the session. With the default 40 s, a hop loaded 30 s
    // later gets at most 10 s.
    Driver(UrlLoadingLimits limits, UrlLoadingOptions options, const MonotonicClock& clock)
        : limits(limits), options(std::move(options)), clock(clock), deadline(clock.now() + limits.sessionDeadline)
    {
        initializeCurlOnce();
        multi = curl_multi_init();
        if (!multi)
            throw TransportError(TransportError::Case::unknown, CURLE_OUT_OF_MEMORY);
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Driver() override
    {
        // Removes every socket watch through onSocket while the maps still exist.
        curl_multi_cleanup(multi);
    }

    // Adding the handle makes libcurl ask for a timeout through onTimer(), and that timer starts
    // the transfer. inMulti is set only on success, so ~Hop never removes a handle that was not
    // added.
    void start(Hop& hop)
    {
        const CURLMcode added = curl_multi_add_handle(multi, hop.easy);
        if (added != CURLM_OK)
            throw TransportError(TransportError::Case::unknown, CURLE_FAILED_INIT);
        hop.inMulti = true;
    }

    // Ends a hop once: out of the multi handle (no callback follows), its head check asked to stop.
    void finish(Hop& hop, CURLcode code, long osErrno = 0)
    {
        // Completion, cancellation and the head check can each try to end the same hop; the first
        // one decides the result.
        if (hop.ended)
            return;
        hop.ended = true;
        if (hop.inMulti) {
            curl_multi_remove_handle(multi, hop.easy);
            hop.inMulti = false;
        }
        hop.checkStop.request_stop();
        hop.finished.complete(HopResult{code, osErrno});
    }

    const UrlLoadingLimits limits;
    const UrlLoadingOptions options;
    const MonotonicClock& clock;
    const MonotonicInstant deadline;
    CURLM* multi = nullptr;

private:
    // The notifiers of one socket; a null pointer means that direction is not watched.
    struct Watch {
        QPointer<QSocketNotifier> read;
        QPointer<QSocketNotifier> write;
    };

    static void retire(QPointer<QSocketNotifier>& notifier)
    {
        // Its own activation may be on the stack: disable now, delete on a later turn.
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        // Cleared at once, so that onSocket() makes a new notifier if libcurl wants this direction
        // again before the old one is deleted.
        notifier = nullptr;
    }

    QSocketNotifier* notifierFor(curl_socket_t socket, QSocketNotifier::Type type)
    {
        auto* notifier = new QSocketNotifier(socket, type, this);
        const int flag = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        QObject::connect(notifier, &QSocketNotifier::activated, this, [this, socket, flag] { act(socket, flag); });
        return notifier;
    }

    // Brings the notifiers of one socket in line with what libcurl now wants. Going from
    // CURL_POLL_INOUT to CURL_POLL_IN, for example, keeps the read notifier and retires the write
    // one.
    static int onSocket(CURL*, curl_socket_t socket, int what, void* userp, void*)
    {
        auto* self = static_cast<Driver*>(userp);
        Watch& watch = self->watches[socket];
        const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (what == CURL_POLL_REMOVE) {
            retire(watch.read);
            retire(watch.write);
            self->watches.erase(socket);
            return 0;
        }
        if (wantRead && !watch.read)
            watch.read = self->notifierFor(socket, QSocketNotifier::Read);
        if (!wantRead)
            retire(watch.read);
        if (wantWrite && !watch.write)
            watch.write = self->notifierFor(socket, QSocketNotifier::Write);
        if (!wantWrite)
            retire(watch.write);
        return 0;
    }

    // libcurl has one timeout per multi handle, so each call replaces the last. A negative value
    // cancels it, and 0 fires on the next turn of the loop. The cap of 24 hours, 86,400,000 ms,
    // keeps the value within int.
    static int onTimer(CURLM*, long timeoutMs, void* userp)
    {
        auto* self = static_cast<Driver*>(userp);
        if (timeoutMs < 0)
            self->timer.stop();
        else
            self->timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
        return 0;
    }

    // The entry point for both socket activity and timeouts. One call can finish several
    // transfers, so the message queue is drained each time.
    void act(curl_socket_t socket, int flags)
    {
        int running = 0;
        curl_multi_socket_action(multi, socket, flags, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Hop* hop = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &hop);
            // Result and errno are read before finish(), because removing the easy handle
            // invalidates the message.
            const CURLcode result = message->data.result;
            long osErrno = 0;
            curl_easy_getinfo(message->easy_handle, CURLINFO_OS_ERRNO, &osErrno);
            if (hop)
                finish(*hop, result, osErrno);
        }
    }

    QTimer timer;
    std::map<curl_socket_t, Watch> watches;
};

// Also covers a load that leaves early by an exception. The handle must leave the multi handle
// before its cleanup, and the lists it points to are destroyed only after this body has run.
Hop::~Hop()
{
    if (inMulti)
        curl_multi_remove_handle(driver->multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
}

namespace {

// Runs detached, holding the hop by shared pointer. Nobody awaits it, so a receiver's exception is
// stored for load() to rethrow instead of escaping here.
QCoro::Task<void> checkHead(std::shared_ptr<Hop> hop)
{
    bool accepted = false;
    // The hop can have ended between the post and this turn; the receiver is then not asked at
    // all.
    if (!hop->ended) {
        try {
            auto decision = hop->receiver->acceptHead(hop->head, hop->checkStop.get_token());
            accepted = co_await std::move(decision);
        } catch (...) {
            hop->receiverError = std::current_exception();
        }
    }
    // Checked again because the hop may have been cancelled or have failed during the wait.
    if (!hop->ended) {
        if (accepted) {
            // Set before resuming: curl_easy_pause() can call onHeader() and onBody() before it
            // returns, and they go by this state.
            hop->state = Hop::HeadState::accepted;
            // Delivers what arrived meanwhile at once, through the callbacks.
            const CURLcode resumed = curl_easy_pause(hop->easy, CURLPAUSE_CONT);
            if (resumed != CURLE_OK || hop->stoppedByReceiver)
                hop->driver->finish(*hop, resumed);
        } else {
            hop->state = Hop::HeadState::refused;
            if (!hop->receiverError)
                hop->stoppedByReceiver = true;
            hop->driver->finish(*hop, CURLE_OK);
        }
    }
    // Reached on every path, since load() may be waiting for it before it lets go of the receiver.
    hop->checkRunning = false;
    hop->checkEnded.complete();
}

// Gets one header line per call and collects them into the hop's head. Returning anything but the
// line's length, apart from the pause value, aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* userp)
{
    auto* hop = static_cast<Hop*>(userp);
    const size_t length = size * count;
    // After the decision: the paused end-of-head line comes again on resume, then trailers.
    if (hop->state != Hop::HeadState::reading)
        return length;
    const QByteArrayView line(data, qsizetype(length));
    // Heads are a few kilobytes; a server that sends more is not answering a page request.
    hop->headBytes += line.size();
    // Exactly 262,144 bytes still pass; one more aborts the transfer. load() recognises the case
    // by the flag, since libcurl itself reports only a write error.
    if (hop->headBytes > maximumHeadBytes) {
        hop->headTooLarge = true;
        return 0;
    }
    // Each status line starts afresh, so fields of an earlier head cannot mix with the final one.
    if (line.startsWith("HTTP/")) {
        hop->head = UrlResponseHead();
        return length;
    }
    if (!isLineEnd(line)) {
        hop->head.addFieldLine(line);
        return length;
    }
    long status = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        hop->head = UrlResponseHead();  // an informational head; the final one follows
        return length;
    }
    hop->head.status = int(status);
    hop->state = Hop::HeadState::checking;
    // Set here and not in checkHead(), so that load() also waits for a check that is posted but
    // has not begun.
    hop->checkRunning = true;
    // The check starts on a later turn, outside libcurl's call stack.
    // The load keeps the hop alive until the check has ended.
    EventLoop::post(hop->driver, [strong = hop->self.lock()] { checkHead(strong); });
    return CURL_WRITEFUNC_PAUSE;
}

// A pause leaves the chunk with libcurl, which delivers it again after the resume, so no bytes are
// lost while the head is being checked.
size_t onBody(char* data, size_t size, size_t count, void* userp)
{
    auto* hop = static_cast<Hop*>(userp);
    const size_t length = size * count;
    if (hop->state == Hop::HeadState::checking)
        return CURL_WRITEFUNC_PAUSE;
    if (hop->state != Hop::HeadState::accepted || !hop->receiver->receive(QByteArrayView(data, qsizetype(length)))) {
        hop->stoppedByReceiver = true;
        return 0;  // ends the transfer with a write error, reported as the receiver's stop
    }
    return length;
}

// Called for the address about to be connected, after name resolution, so the check applies to the
// real peer and not to a host name. Without a policy there is no check, even when pins are set.
curl_socket_t onOpenSocket(void* userp, curlsocktype, curl_sockaddr* address)
{
    auto* hop = static_cast<Hop*>(userp);
    if (hop->policy) {
        const auto peer = IpAddress::fromSocketAddress(&address->addr, address->addrlen);
        // An address that cannot be read as an IP address counts as refused.
        const bool allowed
            = peer && (hop->pins ? hop->pins->allows(*peer, *hop->policy) : hop->policy->isPublic(*peer));
        if (!allowed) {
            hop->peerRefused = true;
            qCWarning(lcUrlLoading) << "Refused a connection outside the checked addresses";
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Needs the hop's lists filled beforehand, because an empty list is not passed on. The hop must
// stay at its address, which libcurl keeps as callback data.
void configure(Hop& hop, const UrlLoadingSession::Driver& driver, std::chrono::milliseconds remaining)
{
    CURL* easy = hop.easy;
    setCurlOption(easy, CURLOPT_PRIVATE, static_cast<void*>(&hop));
    setCurlOption(easy, CURLOPT_URL, hop.url.constData());
    setCurlOption(easy, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for timeouts, which would affect the whole process.
    setCurlOption(easy, CURLOPT_NOSIGNAL, 1L);
    setCurlOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    setCurlOption(easy, CURLOPT_PROTOCOLS_STR, hop.allowsPlainHttp ? "http,https" : "https");
    setCurlOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    setCurlOption(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    setCurlOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    setCurlOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Proxies from the environment would make the connection instead of us: pins could not hold.
    setCurlOption(easy, CURLOPT_PROXY, "");
    setCurlOption(easy, CURLOPT_ACCEPT_ENCODING, "");
    setCurlOption(easy, CURLOPT_CONNECTTIMEOUT_MS, long(driver.limits.connectTimeout.count()));
    setCurlOption(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // At least 1, because 0 would switch the idle limit off. The total timeout below is raised for
    // the same reason.
    setCurlOption(easy, CURLOPT_LOW_SPEED_TIME, long(std::max<std::int64_t>(1, driver.limits.idleTimeout.count())));
    setCurlOption(easy, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, remaining.count())));
    setCurlOption(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    setCurlOption(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    setCurlOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&hop));
    setCurlOption(easy, CURLOPT_WRITEFUNCTION, &onBody);
    setCurlOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&hop));
    setCurlOption(easy, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    setCurlOption(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&hop));
    if (hop.headers.get())
        setCurlOption(easy, CURLOPT_HTTPHEADER, hop.headers.get());
    if (hop.resolve.get())
        setCurlOption(easy, CURLOPT_RESOLVE, hop.resolve.get());
    if (hop.connectTo.get())
        setCurlOption(easy, CURLOPT_CONNECT_TO, hop.connectTo.get());
    if (driver.options.caBundlePath)
        setCurlOption(easy, CURLOPT_CAINFO, driver.options.caBundlePath->toLocal8Bit().constData());
}

}  // namespace

UrlLoadingSession::UrlLoadingSession(UrlLoadingLimits limits, UrlLoadingOptions options, const MonotonicClock& clock)
    : driver_(std::make_unique<Driver>(limits, std::move(options), clock))
{}

// Defined here, where Driver is a complete type, as unique_ptr needs to delete it.
UrlLoadingSession::~UrlLoadingSession() = default;

// Sets up one hop, waits for its end or for cancellation, then waits for any head check before it
// reports. The receiver is borrowed for the whole call.
QCoro::Task<UrlTransferOutcome> UrlLoadingSession::load(UrlRequest request, UrlTransferReceiver& receiver,
                                                        std::stop_token stop)
{
    checkCancellation(stop);
    // Rounded up, so 0.3 ms left still counts as 1 ms and only a deadline that has been reached
    // fails here.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(driver_->deadline - driver_->clock.now());
    if (remaining <= std::chrono::milliseconds(0))
        throw TransportError(TransportError::Case::timedOut, CURLE_OPERATION_TIMEDOUT);

    auto hop = std::make_shared<Hop>();
    hop->self = hop;
    hop->driver = driver_.get();
    hop->receiver = &receiver;
    hop->url = std::move(request.url);
    hop->pins = std::move(request.pins);
    hop->policy = std::move(request.addressPolicy);
    hop->allowsPlainHttp = request.allowsPlainHttp;
    for (const auto& [name, value] : request.headers)
        hop->headers.append(name + ": " + value);
    // libcurl applies these entries in order, so the removal has to come before the new addresses.
    if (hop->pins && !hop->pins->addresses.empty()) {
        hop->resolve.append(hop->pins->removalEntry());
        hop->resolve.append(hop->pins->resolveEntry());
    }
    for (const QByteArray& entry : driver_->options.connectTo)
        hop->connectTo.append(entry);
    hop->easy = curl_easy_init();
    if (!hop->easy)
        throw TransportError(TransportError::Case::unknown, CURLE_FAILED_INIT);
    configure(*hop, *driver_, remaining);
    driver_->start(*hop);

    // Cancellation is only noted in the handler, since C++ does not allow co_await inside a catch
    // block and the head check may still have to be awaited.
    bool cancelled = false;
    HopResult result;
    try {
        auto waiting = hop->finished.wait(stop);
        result = co_await std::move(waiting);
    } catch (const CancellationError&) {
        cancelled = true;
    }
    if (cancelled)
        driver_->finish(*hop, CURLE_ABORTED_BY_CALLBACK);
    if (hop->checkRunning) {
        // The receiver may be gone once we return: let its check end first.
        auto waiting = hop->checkEnded.wait();
        co_await std::move(waiting);
    }
    // From here the order is the precedence. Cancellation wins even over a finished transfer, and
    // the flags come before the result code because libcurl sees those stops only as generic
    // connect or write errors.
    if (cancelled || stop.stop_requested())
        throw CancellationError();
    if (hop->peerRefused)
        throw PeerNotAllowedError();
    if (hop->receiverError)
        std::rethrow_exception(hop->receiverError);
    if (hop->stoppedByReceiver)
        co_return UrlTransferOutcome::stoppedByReceiver;
    if (hop->headTooLarge)
        throw TransportError(TransportError::Case::badServerResponse, CURLE_WEIRD_SERVER_REPLY);
    if (result.code != CURLE_OK)
        throw TransportError::fromCurl(result.code, result.osErrno);
    co_return UrlTransferOutcome::completed;
}

}  // namespace pellora
