/*
 * Decides whether an address counts as public by looking it up in fixed block tables. IPv4 has a
 * deny list alone, so whatever it does not name is public. IPv6 must miss its deny list and also
 * hit the list of allocated blocks, so an address in neither is refused. IPv4-mapped addresses are
 * unwrapped first and judged by the IPv4 table.
 */
#include "platform/network/PublicAddressPolicy.h"

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <initializer_list>

namespace pellora {

namespace {

std::vector<AddressCIDR> parseTable(std::initializer_list<const char*> entries)
{
    std::vector<AddressCIDR> table;
    table.reserve(entries.size());
    for (const char* entry : entries) {
        auto parsed = AddressCIDR::parse(QString::fromLatin1(entry));
        if (!parsed)
            std::abort();  // a typo in the built-in table must never weaken the guard silently
        table.push_back(std::move(*parsed));
    }
    return table;
}

bool insideAny(const std::vector<AddressCIDR>& table, const IpAddress& address)
{
    return std::any_of(table.begin(), table.end(), [&](const AddressCIDR& block) { return block.contains(address); });
}

bool isPublicIPv4(const IpAddress& address)
{
    return !insideAny(PublicAddressPolicy::blockedIPv4Ranges(), address);
}

}  // namespace

std::shared_ptr<const PublicAddressPolicy> PublicAddressPolicy::shared()
{
    static const auto policy = std::make_shared<const PublicAddressPolicy>();
    return policy;
}

const std::vector<AddressCIDR>& PublicAddressPolicy::blockedIPv4Ranges()
{
    static const std::vector<AddressCIDR> table = parseTable({
        "0.0.0.0/8",
        "10.0.0.0/8",
        "100.64.0.0/10",
        "127.0.0.0/8",
        "169.254.0.0/16",
        "172.16.0.0/12",
        "192.0.0.0/24",
        "192.0.2.0/24",
        "192.31.196.0/24",
        "192.52.193.0/24",
        "192.88.99.0/24",
        "192.168.0.0/16",
        "192.175.48.0/24",
        "198.18.0.0/15",
        "198.51.100.0/24",
        "203.0.113.0/24",
        "224.0.0.0/4",
        "240.0.0.0/4",
    });
    return table;
}

const std::vector<AddressCIDR>& PublicAddressPolicy::blockedIPv6Ranges()
{
    // From 2d00::/8 to 3fff::/20 each block starts where the one before it ends: 2e00::/7 holds 2e
    // and 2f, 3000::/5 holds 30 to 37. Removing one opens a gap in this table, though addresses
    // there are still refused while no allocated block holds them.
    static const std::vector<AddressCIDR> table = parseTable({
        "::/128",    "::1/128",       "64:ff9b::/96", "64:ff9b:1::/48",    "100::/64",  "100:0:0:1::/64",
        "2001::/23", "2001:db8::/32", "2002::/16",    "2620:4f:8000::/48", "2d00::/8",  "2e00::/7",
        "3000::/5",  "3800::/6",      "3c00::/7",     "3e00::/8",          "3f00::/9",  "3f80::/10",
        "3fc0::/11", "3fe0::/12",     "3ff0::/13",    "3ff8::/14",         "3ffc::/15", "3ffe::/16",
        "3fff::/20", "5f00::/16",     "fc00::/7",     "fe80::/10",         "fec0::/10", "ff00::/8",
    });
    return table;
}

const std::vector<AddressCIDR>& PublicAddressPolicy::allocatedIPv6Ranges()
{
    // Some of these blocks contain blocked ones, or equal them as 2002::/16 does; being listed
    // here does not make an address public. A range missing from this table is refused, so a newly
    // assigned block must be added before its addresses pass.
    static const std::vector<AddressCIDR> table = parseTable({
        "2001::/23",      "2001:200::/23",  "2001:400::/23",  "2001:600::/23",  "2001:800::/22",  "2001:c00::/23",
        "2001:e00::/23",  "2001:1200::/23", "2001:1400::/22", "2001:1800::/23", "2001:1a00::/23", "2001:1c00::/22",
        "2001:2000::/19", "2001:4000::/23", "2001:4200::/23", "2001:4400::/23", "2001:4600::/23", "2001:4800::/23",
        "2001:4a00::/23", "2001:4c00::/23", "2001:5000::/20", "2001:8000::/19", "2001:a000::/20", "2001:b000::/20",
        "2002::/16",      "2003::/18",      "2400::/12",      "2410::/12",      "2600::/12",      "2610::/23",
        "2620::/23",      "2630::/12",      "2800::/12",      "2a00::/12",      "2a10::/12",      "2c00::/12",
    });
    return table;
}

bool PublicAddressPolicy::isPublic(const IpAddress& address) const
{
    const auto bytes = address.bytes();
    if (bytes.size() == 4)
        return isPublicIPv4(address);
    if (bytes.size() != 16)
        return false;
    // Ten zero bytes and then FF FF mark a mapped address. It has to be caught before the IPv6
    // tables, because no allocated block holds it and it would be refused whatever IPv4 address it
    // carries.
    const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; })
        && bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (mapped)
        return isPublicIPv4(*IpAddress::fromBytes(bytes.subspan(12, 4)));
    // Blocked wins over allocated: 2001:db8::1 lies in the allocated 2001:c00::/23 but is refused
    // through 2001:db8::/32.
    if (insideAny(blockedIPv6Ranges(), address))
        return false;
    return insideAny(allocatedIPv6Ranges(), address);
}

}  // namespace pellora
