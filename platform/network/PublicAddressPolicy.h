#pragma once

#include "platform/network/AddressCIDR.h"
#include "platform/network/AddressPolicy.h"

#include <memory>
#include <vector>

namespace pellora {

// Public unicast addresses only: nothing on this machine, the local network or any
// special-purpose range.
//   - IPv4: public unless inside a blocked block (the top-level entries of the IANA IPv4
//     Special-Purpose Address Registry, and multicast 224.0.0.0/4).
//   - IPv4-mapped IPv6 (::ffff:0:0/96): judged as the embedded IPv4 address.
//   - Other IPv6: refused inside a blocked block (the IANA IPv6 Special-Purpose Address Registry,
//     the unallocated span 2d00::–3fff:…, site-local and multicast); otherwise public only inside a
//     block of the IANA global unicast assignments. NAT64, 6to4 and Teredo addresses are refused
//     outright, whatever IPv4 address they embed; IPv4-compatible addresses (::a.b.c.d) too.
// The tables are parsed once per process, on first use, from their text.
class PublicAddressPolicy final : public AddressPolicy {
public:
    static std::shared_ptr<const PublicAddressPolicy> shared();

    bool isPublic(const IpAddress& address) const override;

    static const std::vector<AddressCIDR>& blockedIPv4Ranges();
    static const std::vector<AddressCIDR>& blockedIPv6Ranges();
    static const std::vector<AddressCIDR>& allocatedIPv6Ranges();
};

}  // namespace pellora
