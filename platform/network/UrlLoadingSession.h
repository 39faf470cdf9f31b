#pragma once

#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlTransferReceiver.h"

#include <QCoroTask>
#include <memory>
#include <stop_token>

namespace pellora {

// An ephemeral HTTPS loading session on libcurl, driven by the event loop of the thread that
// creates it (one multi handle; its sockets and timer are watched by that loop). A session keeps
// its connections and its pinned resolutions to itself and forgets everything when it is
// destroyed: no cookies, credentials, cache, HSTS or alt-svc store, and no proxy (proxy variables
// of the environment are ignored, because a proxy would connect to the pinned host on its own).
// Contract shared by every download of the system.
//
// Each load() is one hop: one easy handle, no automatic redirects, HTTPS only (plain http too when
// the request allows it) with TLS 1.2 or later and the peer's certificate and host name verified,
// content codings the library supports advertised and removed. Loads of one session may run at once. Use it on its
// thread only, and do not destroy it while a load is running.
class UrlLoadingSession {
public:
    explicit UrlLoadingSession(UrlLoadingLimits limits = {}, UrlLoadingOptions options = {},
                               const MonotonicClock& clock = SystemMonotonicClock::continuous());
    ~UrlLoadingSession();
    UrlLoadingSession(const UrlLoadingSession&) = delete;
    UrlLoadingSession& operator=(const UrlLoadingSession&) = delete;

    // Runs one hop to its end. The receiver's acceptHead() sees the final head with the transfer
    // paused; its receive() gets the body. Ends once, with:
    //   - the outcome, when the body was delivered or the receiver stopped the transfer;
    //   - CancellationError as soon as `stop` is asked to stop (after any head check in progress
    //     has ended, so the receiver may be destroyed afterwards);
    //   - PeerNotAllowedError when the request's pins or policy refused a connection;
    //   - what the receiver's acceptHead() threw;
    //   - TransportError for any other failure, including the session's deadline and response heads
    //     above 256 KiB (badServerResponse).
    QCoro::Task<UrlTransferOutcome> load(UrlRequest request, UrlTransferReceiver& receiver, std::stop_token stop);

    class Driver;

private:
    std::unique_ptr<Driver> driver_;
};

}  // namespace pellora
