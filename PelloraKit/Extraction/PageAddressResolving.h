#pragma once

#include "platform/network/IpAddress.h"

#include <QCoroTask>
#include <QString>
#include <stop_token>
#include <vector>

namespace pellora {

// Turns a host name into addresses for the page-address guard.
class PageAddressResolving {
public:
    virtual ~PageAddressResolving() = default;
    // Every address of `hostname` in the resolver's order, duplicates kept; may be empty. Throws
    // PageFetchError::dnsResolutionFailed when the lookup fails, CancellationError once `stop` is
    // asked to stop.
    virtual QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::stop_token stop) = 0;
};

}  // namespace pellora
