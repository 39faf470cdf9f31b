/*
 * Judges a URL in three stages, each of which can end the work by throwing: the URL policy
 * normalises it, its host becomes a list of addresses, and the address policy judges that list.
 * The target is filled in along the way and returned with the same addresses that were judged.
 */
#include "PelloraKit/Extraction/PageTargetValidator.h"

#include "PelloraKit/Extraction/PageFetchError.h"
#include "PelloraKit/Extraction/PageURLPolicy.h"
#include "platform/network/HostAddressResolutionRace.h"
#include "platform/network/HostResolutionError.h"

namespace pellora {

PageTargetValidator::PageTargetValidator(std::shared_ptr<HostAddressResolving> resolver,
                                         std::shared_ptr<HostAddressResolutionTiming> resolutionTiming,
                                         std::shared_ptr<const AddressPolicy> addressPolicy)
    : resolver_(std::move(resolver)), resolutionTiming_(std::move(resolutionTiming)),
      addressPolicy_(std::move(addressPolicy))
{}

QCoro::Task<ValidatedPageTarget> PageTargetValidator::validate(QString url, std::stop_token stop) const
{
    // Held by the frame: the validator may be a temporary of the caller.
    const auto resolver = resolver_;
    const auto timing = resolutionTiming_;
    const auto policy = addressPolicy_;

    // Comes before any lookup, so a URL the policy refuses never causes a name resolution.
    ValidatedPageTarget target = PageURLPolicy::validate(url);
    if (auto literal = IpAddress::parseLiteral(target.host)) {
        target.addresses = {*literal};
    } else {
        // The translated error is kept here and thrown only after the handler has ended, when the
        // resolution error is no longer being handled.
        std::optional<PageFetchError> failure;
        try {
            auto resolving = HostAddressResolutionRace::resolve(target.host, resolver, timing, std::move(stop));
            target.addresses = co_await std::move(resolving);
        } catch (const HostResolutionError& error) {
            failure = PageFetchError(error.errorCase() == HostResolutionError::Case::timedOut
                                         ? PageFetchError::Case::dnsResolutionTimedOut
                                         : PageFetchError::Case::dnsResolutionFailed);
        }
        if (failure)
            throw *failure;
    }
    // Literals and resolved names both pass through here, so writing an address directly does not
    // avoid the check.
    if (!policy->areAllPublic(target.addresses))
        throw PageFetchError(PageFetchError::Case::addressNotPublic);
    co_return target;
}

}  // namespace pellora
