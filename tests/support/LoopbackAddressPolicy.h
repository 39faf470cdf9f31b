#pragma once

#include "platform/network/PublicAddressPolicy.h"

namespace pellora::test {

// The public-address policy with one exception for tests: 127.0.0.1, where the test server
// listens, counts as public. Every other address, 127.0.0.2 included, is judged as in production.
class LoopbackAddressPolicy final : public AddressPolicy {
public:
    bool isPublic(const IpAddress& address) const override
    {
        static const IpAddress testServer = *IpAddress::parseLiteral(u"127.0.0.1");
        return address == testServer || PublicAddressPolicy::shared()->isPublic(address);
    }
};

}  // namespace pellora::test
