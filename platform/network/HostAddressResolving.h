#pragma once

#include "platform/network/IpAddress.h"

#include <QCoroTask>
#include <QString>
#include <stop_token>
#include <vector>

namespace pellora {

// Turns a host name into addresses for the address guard of a download.
class HostAddressResolving {
public:
    virtual ~HostAddressResolving() = default;
    // Every address of `hostname` in the resolver's order, duplicates kept; may be empty. Throws
    // HostResolutionError::lookupFailed when the lookup fails, CancellationError once `stop` is
    // asked to stop.
    virtual QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::stop_token stop) = 0;
};

}  // namespace pellora
