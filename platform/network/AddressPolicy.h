#pragma once

#include "platform/network/IpAddress.h"

#include <vector>

namespace pellora {

// Which peer addresses a guarded download may reach. Contract for every guarded download: the
// production policy is PublicAddressPolicy; tests substitute one that admits their loopback server.
// Implementations are immutable and safe to call from any thread.
class AddressPolicy {
public:
    virtual ~AddressPolicy() = default;
    virtual bool isPublic(const IpAddress& address) const = 0;

    // Every address public, and at least one: an empty list is refused.
    bool areAllPublic(const std::vector<IpAddress>& addresses) const;
};

}  // namespace pellora
