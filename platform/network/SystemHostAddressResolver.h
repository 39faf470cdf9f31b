#pragma once

#include "platform/network/HostAddressResolving.h"

namespace pellora {

// The system resolver (getaddrinfo, no service, no hints). A lookup cannot be interrupted, so it
// runs on a small thread pool of its own and a stopped caller stops waiting at once; the lookup
// owns its host text and its late answer is dropped.
class SystemHostAddressResolver final : public HostAddressResolving {
public:
    QCoro::Task<std::vector<IpAddress>> resolve(QString hostname, std::stop_token stop) override;
};

}  // namespace pellora
