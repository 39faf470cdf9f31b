/*
 * Checks the two steps that give a shared page its cover colours: shortening an address to a
 * display domain, and hashing a text to one of five swatches. The hash values are pinned as
 * numbers because the index follows from them; changing the hash would give the same domain
 * another colour.
 */
#include "PelloraShareCore/ShareSupport/SharePageCoverPalette.h"

#include "PelloraShareCore/ShareSupport/SharePageDomainDisplay.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

TEST(SharePageDomainDisplayTest, HostAsWrittenWithoutAnyWww)
{
    const struct {
        const char* address;
        const char* domain;
    } cases[] = {
        {"https://WWW.example.www.com/", "WWW.example.com"},  // capitals stay, every lower-case one goes
        {"https://www.example.com/a?b", "example.com"},
        {"https://news.www.co/", "news.co"},
        {"https://www./", ""},
        {"https://Example.COM:8080/x", "Example.COM"},
        {"https://例え.jp/", "例え.jp"},
        {"abc", "abc"},                      // no host
        {"mailto:a@b.c", "mailto:a@b.c"},    // no authority
        {"https:///path", "https:///path"},  // empty host
        {"https://a b/", "https://a b/"},    // does not parse
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharePageDomainDisplay::displayDomain(QString::fromUtf8(c.address)), QString::fromUtf8(c.domain))
            << c.address;
}

TEST(SharePageCoverPaletteTest, StableHashAndSwatch)
{
    // The hash multiplies by 31 and adds the next scalar: for "abc", 97 * 31 + 98 = 3105, then
    // 3105 * 31 + 99 = 96354, and 96354 % 5 = 4. Ten a's overflow, and 1348136096 is the low 31
    // bits of the full sum.
    const struct {
        QString text;
        std::int64_t hash;
        int index;
    } cases[] = {
        {QString(), 0, 0},
        {QStringLiteral("abc"), 96354, 4},
        {QStringLiteral("ABC"), 64578, 3},
        {QString(10, u'a'), 1348136096, 1},
        {QStringLiteral("é"), 0xE9, 0xE9 % 5},                                  // precomposed
        {QStringLiteral("e\u0301"), 101 * 31 + 0x301, (101 * 31 + 0x301) % 5},  // decomposed: another hash
        {QStringLiteral("😀"), 0x1F600, 0x1F600 % 5},                            // one scalar, not two UTF-16 units
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SharePageCoverPalette::stableHash(c.text), c.hash) << c.text.toStdString();
        EXPECT_EQ(SharePageCoverPalette::index(c.text), c.index) << c.text.toStdString();
        EXPECT_EQ(SharePageCoverPalette::swatch(c.text), SharePageCoverPalette::swatches[std::size_t(c.index)]);
    }
    // Pins the colours at index 4, so reordering the swatches shows up here.
    EXPECT_EQ(SharePageCoverPalette::swatch(QStringLiteral("abc")), (SharePageCoverSwatch{0.34, 0.25, 0.18}));
    // Long texts wrap at every step and never go negative.
    const QString long_(10'000, QChar(0xFFFD));
    const std::int64_t hash = SharePageCoverPalette::stableHash(long_);
    EXPECT_GE(hash, 0);
    EXPECT_LE(hash, 0x7FFFFFFF);
}

}  // namespace
}  // namespace pellora::test
