/*
 * Parses address blocks from text and tests whether an address falls inside one, comparing whole
 * bytes first and then the leftover bits of the next byte.
 */
#include "platform/network/AddressCIDR.h"

namespace pellora {

std::optional<AddressCIDR> AddressCIDR::parse(QStringView text)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0 || text.indexOf(u'/', slash + 1) >= 0)
        return std::nullopt;
    const auto address = IpAddress::parseLiteral(text.first(slash));
    if (!address)
        return std::nullopt;
    const QStringView prefixText = text.sliced(slash + 1);
    // Three digits are enough for 128, and the cap keeps the sum below from overflowing. Leading
    // zeros pass: "08" reads as 8.
    if (prefixText.isEmpty() || prefixText.size() > 3)
        return std::nullopt;
    int prefix = 0;
    for (QChar digit : prefixText) {
        if (digit < u'0' || digit > u'9')
            return std::nullopt;
        prefix = prefix * 10 + (digit.unicode() - u'0');
    }
    const auto bytes = address->bytes();
    if (prefix > int(bytes.size()) * 8)
        return std::nullopt;
    return AddressCIDR{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), prefix};
}

bool AddressCIDR::contains(const IpAddress& address) const
{
    const auto bytes = address.bytes();
    if (bytes.size() != network.size())
        return false;
    const std::size_t whole = std::size_t(prefixLength / 8);
    for (std::size_t i = 0; i < whole; ++i) {
        if (bytes[i] != network[i])
            return false;
    }
    const int remainder = prefixLength % 8;
    if (remainder == 0)
        return true;
    const auto mask = std::uint8_t(0xFF << (8 - remainder));
    return (bytes[whole] & mask) == (network[whole] & mask);
}

}  // namespace pellora
