#pragma once

#include "PelloraKit/Extraction/ValidatedPageTarget.h"
#include "platform/network/AddressPolicy.h"
#include "platform/network/HostAddressResolutionTiming.h"
#include "platform/network/HostAddressResolving.h"

#include <memory>

namespace pellora {

// Whether a URL may be fetched: the URL policy, then the host's addresses (an address literal as
// it is, a name through the resolution race), every one of which the address policy must find
// public. Immutable; safe to share between concurrent fetches.
class PageTargetValidator {
public:
    PageTargetValidator(std::shared_ptr<HostAddressResolving> resolver,
                        std::shared_ptr<HostAddressResolutionTiming> resolutionTiming,
                        std::shared_ptr<const AddressPolicy> addressPolicy);

    // The target with the addresses it was judged by. Throws the URL policy's PageFetchError, the
    // race's HostResolutionError as dnsResolutionFailed or dnsResolutionTimedOut (another resolver
    // error unchanged, CancellationError), or PageFetchError::addressNotPublic for no address or a
    // non-public one.
    QCoro::Task<ValidatedPageTarget> validate(QString url, std::stop_token stop) const;

private:
    std::shared_ptr<HostAddressResolving> resolver_;
    std::shared_ptr<HostAddressResolutionTiming> resolutionTiming_;
    std::shared_ptr<const AddressPolicy> addressPolicy_;
};

}  // namespace pellora
