#pragma once

#include "PelloraKit/Extraction/PageAddressResolutionTiming.h"
#include "PelloraKit/Extraction/PageAddressResolving.h"
#include "PelloraKit/Extraction/ValidatedPageTarget.h"
#include "platform/network/AddressPolicy.h"

#include <memory>

namespace pellora {

// Whether a URL may be fetched: the URL policy, then the host's addresses (an address literal as
// it is, a name through the resolution race), every one of which the address policy must find
// public. Immutable; safe to share between concurrent fetches.
class PageTargetValidator {
public:
    PageTargetValidator(std::shared_ptr<PageAddressResolving> resolver,
                        std::shared_ptr<PageAddressResolutionTiming> resolutionTiming,
                        std::shared_ptr<const AddressPolicy> addressPolicy);

    // The target with the addresses it was judged by. Throws the URL policy's PageFetchError, the
    // race's (dnsResolutionFailed, dnsResolutionTimedOut, another resolver error unchanged,
    // CancellationError), or PageFetchError::addressNotPublic for no address or a non-public one.
    QCoro::Task<ValidatedPageTarget> validate(QString url, std::stop_token stop) const;

private:
    std::shared_ptr<PageAddressResolving> resolver_;
    std::shared_ptr<PageAddressResolutionTiming> resolutionTiming_;
    std::shared_ptr<const AddressPolicy> addressPolicy_;
};

}  // namespace pellora
