#pragma once

#include "platform/network/AddressPolicy.h"
#include "platform/network/ConnectionPins.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace pellora {

// One GET of one URL: a hop. Redirects are never followed by the loader; the caller decides and
// loads the next hop itself.
struct UrlRequest {
    QByteArray url{};                                          // absolute, encoded, https (or http, below)
    std::vector<std::pair<QByteArray, QByteArray>> headers{};  // sent in this order
    // With pins, the host:port of `url` resolves to exactly these addresses.
    std::optional<ConnectionPins> pins{};
    // With a policy, every socket is checked before it connects: to the pins when there are any,
    // and to the policy. A refused peer ends the transfer with PeerNotAllowedError.
    std::shared_ptr<const AddressPolicy> addressPolicy{};
    // Plain http is loaded as it is (without TLS) instead of being refused as unsupportedURL.
    bool allowsPlainHttp = false;
};

// The limits of a loading session. Defaults are the product's; tests shorten them.
struct UrlLoadingLimits {
    // Connecting (TCP and TLS) may take this long.
    std::chrono::milliseconds connectTimeout{20'000};
    // A transfer that moves less than 1 byte per second over this span ends with timedOut
    // (whole seconds: libcurl's granularity).
    std::chrono::seconds idleTimeout{20};
    // All hops of one session together end with timedOut after this span from the session's start.
    std::chrono::milliseconds sessionDeadline{40'000};
};

// Test seams of a loading session; production uses none of them.
struct UrlLoadingOptions {
    // A CA bundle in place of the system's (the tests' own CA).
    std::optional<QString> caBundlePath{};
    // libcurl's CURLOPT_CONNECT_TO entries ("host:port:connect-host:connect-port"), to prove that a
    // connection forced elsewhere is still refused by the pins.
    std::vector<QByteArray> connectTo{};
};

}  // namespace pellora
