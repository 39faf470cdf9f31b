#pragma once

#include "platform/network/IpAddress.h"

#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

namespace pellora {

// An address block: a network address (4 or 16 bytes) and how many leading bits must match.
struct AddressCIDR {
    std::vector<std::uint8_t> network;
    int prefixLength = 0;

    // "address/prefix": the address a literal (IpAddress::parseLiteral), the prefix a decimal
    // integer from 0 to 8 × its byte count. Absent otherwise.
    static std::optional<AddressCIDR> parse(QStringView text);

    // Same byte count, the first prefixLength / 8 bytes equal and, when prefixLength % 8 = r > 0,
    // the next byte equal in its top r bits. An address of the other family never lies inside.
    bool contains(const IpAddress& address) const;
};

}  // namespace pellora
