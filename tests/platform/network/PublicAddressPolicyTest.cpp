/*
 * Checks the chain that decides whether a connection may go to an address: strict parsing of
 * literals, matching against prefixes, judging an address as public, and allowing a peer that is
 * both pinned and public. Samples are chosen at the edges of ranges, and many have a partner just
 * across the border. The policy is a shared object that the later tests only read.
 */
#include "platform/network/PublicAddressPolicy.h"
#include "platform/network/ConnectionPins.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

IpAddress address(const char* text)
{
    auto parsed = IpAddress::parseLiteral(QString::fromLatin1(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*IpAddress::parseLiteral(u"0.0.0.0"));
}

TEST(IpAddressTest, OnlyStrictLiteralsParse)
{
    // The number is the byte length, which tells the families apart. An IPv4 address written in
    // the mapped form keeps 16 bytes.
    const std::vector<std::pair<const char*, std::size_t>> literals{
        {"127.0.0.1", 4},           {"8.8.8.8", 4},       {"255.255.255.255", 4}, {"::1", 16},
        {"::ffff:192.168.0.1", 16}, {"2001:4860::1", 16}, {"FE80::1", 16},
    };
    for (const auto& [text, size] : literals)
        EXPECT_EQ(IpAddress::parseLiteral(QString::fromLatin1(text))->bytes().size(), size) << text;
    // Includes spellings that some system parsers accept, such as 127.1, a hexadecimal part or a
    // leading zero, and that can be read as different addresses.
    for (const char* text : {"127.1", "127.0.1", "0x7f.0.0.1", "010.0.0.1", "1.2.3.4.5", "256.0.0.1", "[::1]",
                             "fe80::1%eth0", "a.test", "", " 127.0.0.1", "127.0.0.1 "})
        EXPECT_FALSE(IpAddress::parseLiteral(QString::fromLatin1(text))) << text;
    // The length of 11 is given by hand so that the view runs past the NUL; without it the text
    // would end there and be a valid literal.
    EXPECT_FALSE(IpAddress::parseLiteral(QStringView(u"127.0.0.1\0x", 11)));
    EXPECT_FALSE(IpAddress::parseLiteral(u"１２７.0.0.1"));
    EXPECT_EQ(address("2001:DB8:0::1").text(), QStringLiteral("2001:db8::1"));
}

TEST(AddressCIDRTest, ParsesAndMatchesPrefixes)
{
    // Fifteen bits cover the first octet and seven bits of the second. 18 and 19 differ in the
    // last bit alone and both match, while 20 differs earlier and doesn't.
    const auto block = AddressCIDR::parse(u"198.18.0.0/15");
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->contains(address("198.18.0.0")));
    EXPECT_TRUE(block->contains(address("198.19.255.255")));
    EXPECT_FALSE(block->contains(address("198.20.0.0")));
    EXPECT_FALSE(block->contains(address("::ffff:198.18.0.1")));  // the other family never matches
    // A prefix of zero bits leaves nothing to compare, so it takes in each address of its family.
    EXPECT_TRUE(AddressCIDR::parse(u"0.0.0.0/0")->contains(address("1.2.3.4")));
    EXPECT_TRUE(AddressCIDR::parse(u"::/0"));
    EXPECT_TRUE(AddressCIDR::parse(u"::1/128"));
    for (const char* text :
         {"10.0.0.0/33", "::/129", "10.0.0.0", "10.0.0.0/", "10.0.0.0/8/8", "10.0.0.0/-1", "10.0.0/8", "10.0.0.0/ 8"})
        EXPECT_FALSE(AddressCIDR::parse(QString::fromLatin1(text))) << text;
}

TEST(PublicAddressPolicyTest, TablesHaveTheirEntries)
{
    // The sizes are fixed so that an entry lost from a table shows even when no sample address
    // below falls in it.
    EXPECT_EQ(PublicAddressPolicy::blockedIPv4Ranges().size(), 18u);
    EXPECT_EQ(PublicAddressPolicy::blockedIPv6Ranges().size(), 30u);
    EXPECT_EQ(PublicAddressPolicy::allocatedIPv6Ranges().size(), 36u);
}

TEST(PublicAddressPolicyTest, JudgesAddresses)
{
    const auto& policy = *PublicAddressPolicy::shared();
    for (const char* text : {"8.8.8.8", "::ffff:8.8.8.8", "100.63.255.255", "198.20.0.0", "2001:4860::1",
                             "2a00:1450::1", "2620:0:1::1", "1.1.1.1", "223.255.255.255"})
        EXPECT_TRUE(policy.isPublic(address(text))) << text;
    for (const char* text : {
             "127.0.0.1",
             "10.1.2.3",
             "::1",
             "::ffff:192.168.0.1",
             "fe80::1",
             "100.64.0.0",
             "224.0.0.1",
             "255.255.255.255",
             "198.18.0.0",
             "198.19.255.255",
             "0.0.0.0",
             "169.254.1.1",
             "172.16.0.1",
             "172.31.255.255",
             "192.0.2.1",
             "2001:db8::1",
             "2002:c000:201::1",
             "64:ff9b::808:808",
             "2001:0:4136:e378::1",
             "3fff::1",
             "2c10::1",
             "::",
             "::8.8.8.8",
             "fc00::1",
             "fec0::1",
             "ff02::1",
             "::ffff:127.0.0.1",
             "5f00::1",
             "2d00::1",
         })
        EXPECT_FALSE(policy.isPublic(address(text))) << text;
}

TEST(PublicAddressPolicyTest, EveryAddressOfAListMustBePublic)
{
    const auto& policy = *PublicAddressPolicy::shared();
    EXPECT_TRUE(policy.areAllPublic({address("8.8.8.8"), address("8.8.8.8")}));
    EXPECT_FALSE(policy.areAllPublic({address("8.8.8.8"), address("10.0.0.1")}));
    // An empty list is refused, although a plain test of all elements would give true for it.
    EXPECT_FALSE(policy.areAllPublic({}));
}

TEST(ConnectionPinsTest, AllowsOnlyPinnedPublicPeers)
{
    const auto& policy = *PublicAddressPolicy::shared();
    const ConnectionPins pins{
        QStringLiteral("a.example"), 8443, {address("8.8.8.8"), address("2001:4860::1"), address("8.8.8.8")}};
    EXPECT_TRUE(pins.allows(address("8.8.8.8"), policy));
    EXPECT_TRUE(pins.allows(address("2001:4860::1"), policy));
    // Public, but not in the list of pins.
    EXPECT_FALSE(pins.allows(address("8.8.4.4"), policy));
    // The reverse case: the address is pinned but private, so a pin doesn't override the policy.
    const ConnectionPins privatePins{QStringLiteral("a.example"), 443, {address("10.0.0.1")}};
    EXPECT_FALSE(privatePins.allows(address("10.0.0.1"), policy));
    EXPECT_EQ(pins.resolveEntry(), QByteArray("a.example:8443:8.8.8.8,[2001:4860::1]"));
    EXPECT_EQ(pins.removalEntry(), QByteArray("-a.example:8443"));
}

}  // namespace
}  // namespace pellora
