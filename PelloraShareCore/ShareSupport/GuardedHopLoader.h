#pragma once

#include "platform/foundation/MonotonicClock.h"
#include "platform/network/AddressPolicy.h"
#include "platform/network/HostAddressResolutionTiming.h"
#include "platform/network/HostAddressResolving.h"
#include "platform/network/UrlRequest.h"
#include "platform/network/UrlTransferReceiver.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace pellora {

// Which hops of a load must reach public addresses only.
enum class HopAddressGuard {
    // Every hop: its host's addresses (a literal as it is, a name through the resolution race) must
    // all be public, and its connection is pinned to them and checked again when it opens.
    everyHop,
    // The first hop goes wherever the user's link points (pinned to the addresses it resolved to);
    // when those were all public, every later hop is guarded as above, so a public page cannot
    // steer the load to this machine or its network. A link on that network may redirect within it.
    afterPublicFirstHop,
};

// Loads one http or https URL hop by hop on the guarded loader, following redirects (301, 302,
// 303, 307, 308 with a Location, at most 16) itself. Each load is one ephemeral loading session on
// the calling thread's event loop; the configuration is immutable and may serve concurrent loads.
class GuardedHopLoader {
public:
    static constexpr int maximumRedirects = 16;
    static constexpr std::chrono::seconds resolutionTimeout{5};

    struct Configuration {
        std::shared_ptr<HostAddressResolving> resolver;
        std::shared_ptr<HostAddressResolutionTiming> resolutionTiming;
        std::shared_ptr<const AddressPolicy> addressPolicy;
        UrlLoadingLimits limits{};
        UrlLoadingOptions loadingOptions{};
        // Measures each load's deadline; none: the continuous clock.
        const MonotonicClock* clock = nullptr;

        // The system resolver under a 5 s limit on the continuous clock, the public-address policy
        // and the given limits.
        static Configuration standard(UrlLoadingLimits limits);
    };

    explicit GuardedHopLoader(Configuration configuration);

    // Loads `url` (its scheme already checked by the caller) with `headers` on every hop. The head
    // and body of the final response (anything but a followed redirect) go to `receiver`; returns
    // that response's URL. Throws:
    //   - PeerNotAllowedError for a guarded hop whose addresses are not all public, or whose
    //     connection would reach another peer;
    //   - HostResolutionError when a host's name cannot be resolved in time;
    //   - TransportError badURL for a URL without a usable host, unsupportedURL for a redirect to
    //     another scheme, httpTooManyRedirects for a 17th redirect, and the transport's failures;
    //   - what the receiver throws, and CancellationError once `stop` is asked to stop.
    QCoro::Task<QString> load(QString url, std::vector<std::pair<QByteArray, QByteArray>> headers,
                              HopAddressGuard guard, UrlTransferReceiver& receiver, std::stop_token stop) const;

    const Configuration& configuration() const { return configuration_; }

private:
    Configuration configuration_;
};

}  // namespace pellora
