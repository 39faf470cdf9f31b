/*
 * Checks how the address of a full article is found from a portal's pickup page. The rule first
 * tests the page's own URL, then scans the HTML for a marked anchor, resolves its href against
 * that URL and answers only if the outcome is an article page. The two URL tests and the attribute
 * reader are also checked alone, so a failure in the whole path can be traced to one step. The
 * last test covers rules whose host is absent or a placeholder.
 */
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"
#include "DestinationRuleFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using test::portalArticle;
using test::portalPickup;

// The url defaults to the pickup page, so a case need only supply HTML; passing another url shows
// what the page address alone decides.
std::optional<QString> destinationOf(const QString& html, const QString& url = portalPickup)
{
    return test::portalRule().destination(FetchedPage{html, url});
}

TEST(PortalPickupDestinationRuleTest, RecognisesPickupPages)
{
    const auto rule = test::portalRule();
    // The URL is matched as written, not after normalising. Only scheme and host ignore case; the
    // path does not. An explicit port 443, a bare "?" or an escaped digit (%36 is "6") is enough
    // to refuse, even though such a URL could lead to the same page.
    const std::pair<const char*, bool> cases[] = {
        {"https://news.portal.test/pickup/6412345", true},     {"HTTPS://News.Portal.TEST/pickup/1", true},
        {"https://news.portal.test/pickup/6412345/", false},   {"https://news.portal.test//pickup/6412345", false},
        {"https://news.portal.test/pickup//6412345", false},   {"https://news.portal.test/pickup/6412345?x=1", false},
        {"https://news.portal.test/pickup/6412345?", false},   {"https://news.portal.test/pickup/6412345#top", false},
        {"https://news.portal.test/pickup/64a2345", false},    {"https://news.portal.test/pickup/%36412345", false},
        {"https://news.portal.test/Pickup/6412345", false},    {"https://news.portal.test:443/pickup/6412345", false},
        {"https://me@news.portal.test/pickup/6412345", false}, {"http://news.portal.test/pickup/6412345", false},
        {"https://other.portal.test/pickup/6412345", false},   {"https://news.portal.test/pickup", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(rule.isPickupPage(QString::fromLatin1(url)), expected) << url;
}

TEST(PortalPickupDestinationRuleTest, RecognisesArticlePages)
{
    const auto rule = test::portalRule();
    const QString base = QStringLiteral("https://news.portal.test/articles/");
    // The identifier is exactly 40 hex digits in either case. The sample ending in "g" has the
    // right length, so it fails on the letter alone; 39 and 41 digits fail on length alone.
    const std::pair<QString, bool> cases[] = {
        {base + QStringLiteral("0123456789abcdefABCDEF0123456789abcdef01"), true},
        {base + QString(39, u'a') + u'g', false},
        {base + QString(39, u'a'), false},
        {base + QString(41, u'a'), false},
        {base + QString(40, u'a') + u'/', false},
        {base + QString(40, u'a') + QStringLiteral("?page=2"), false},
        {base + QString(40, u'a') + QStringLiteral("#c"), false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(rule.isArticlePage(url), expected) << url.toStdString();
}

TEST(PortalPickupDestinationRuleTest, FollowsTheFirstMarkedAnchor)
{
    // Forty letters "b" are valid hex digits, so links built from this pass the article check
    // unless a case spoils them.
    const QString article = QString(40, u'b');
    struct Case {
        const char* name;
        QString html;
        std::optional<QString> expected;
    };
    // In the skipping case the first anchor is marked false and the second has no href, so the
    // third supplies the answer. A relative "../articles/..." climbs out of the pickup directory
    // to /articles/. The "g" case makes an identifier of 41 characters, and "&amp;" stays
    // undecoded, so neither is an article page.
    const Case cases[] = {
        {"marker in capitals",
         QStringLiteral("<A class=x data-ual-gotocontent=\"TRUE\" href=\"%1\">go</a>").arg(portalArticle),
         portalArticle},
        {"false, or no href, skipped",
         QStringLiteral("<a data-ual-gotocontent=\"false\" href=\"/articles/%1\"><a data-ual-gotocontent=true>"
                        "<a href='/articles/%2' data-ual-gotocontent='true'>")
             .arg(QString(40, u'c'), article),
         QStringLiteral("https://news.portal.test/articles/") + article},
        {"first href wins",
         QStringLiteral("<a href=\"/articles/%1\" data-ual-gotocontent=\"true\" href=\"%2\">")
             .arg(article, portalArticle),
         QStringLiteral("https://news.portal.test/articles/") + article},
        {"relative to the pickup page",
         QStringLiteral("<a data-ual-gotocontent=true href=../articles/%1>").arg(article),
         QStringLiteral("https://news.portal.test/articles/") + article},
        {"not an article page", QStringLiteral("<a data-ual-gotocontent=true href=\"/articles/%1g\">").arg(article),
         std::nullopt},
        {"references stay as written",
         QStringLiteral("<a data-ual-gotocontent=true href=\"/articles/%1&amp;\">").arg(article), std::nullopt},
        {"an abbr element is no anchor",
         QStringLiteral("<abbr data-ual-gotocontent=true href=\"%1\">").arg(portalArticle), std::nullopt},
        {"an unclosed anchor ends the scan",
         QStringLiteral("<a data-ual-gotocontent=true href=\"%1\"").arg(portalArticle), std::nullopt},
        {"no anchors", QStringLiteral("<p>nothing</p>"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(destinationOf(c.html), c.expected);
    }
    // Only pickup pages are scanned.
    const QString html = QStringLiteral("<a data-ual-gotocontent=true href=\"%1\">").arg(portalArticle);
    // The HTML holds a marked anchor with a usable link, so the empty answer comes from the page
    // URL alone.
    EXPECT_EQ(destinationOf(html, portalArticle), std::nullopt);
}

TEST(PortalPickupDestinationRuleTest, ReadsTagAttributes)
{
    // One tag packs in the awkward forms. Names are lower-cased and the first of two equal names
    // wins, so id=1 beats ID=2. A single-quoted value may hold a double quote, and entities stay
    // as written. The last value never closes its quote, so that attribute is dropped without
    // losing the earlier ones.
    const auto attributes = PortalPickupDestinationRule::tagAttributes(
        u"<a Href = \"/x?a=1&amp;b\" data-a='q\"r' flag x:y.z-w=plain `ignored` id=1 ID=2 empty=\"\" bad=\"open>");
    EXPECT_EQ(attributes.value(QStringLiteral("href")), QStringLiteral("/x?a=1&amp;b"));
    EXPECT_EQ(attributes.value(QStringLiteral("data-a")), QStringLiteral("q\"r"));
    EXPECT_EQ(attributes.value(QStringLiteral("x:y.z-w")), QStringLiteral("plain"));
    EXPECT_EQ(attributes.value(QStringLiteral("id")), QStringLiteral("1"));
    // An attribute written with an empty value is kept, while a bare name without "=" is left out;
    // callers can't learn of a bare flag from this map.
    EXPECT_TRUE(attributes.contains(QStringLiteral("empty")));
    EXPECT_FALSE(attributes.contains(QStringLiteral("flag")));
    EXPECT_FALSE(attributes.contains(QStringLiteral("bad")));
    EXPECT_TRUE(PortalPickupDestinationRule::tagAttributes(u"<a>").isEmpty());
}

TEST(PortalPickupDestinationRuleTest, PlaceholderOrMissingHostsNeverAnswer)
{
    const QString html = QStringLiteral("<a data-ual-gotocontent=true href=\"/articles/%1\">").arg(QString(40, u'a'));
    // The link is a well-formed article path and the page host equals the host given to the second
    // rule, so a plain comparison would have matched. The refusal therefore comes from the rule's
    // treatment of its host.
    for (const auto& rule : {PortalPickupDestinationRule(std::nullopt),
                             PortalPickupDestinationRule(PortalHosts{QStringLiteral("news.portal.invalid")}),
                             PortalPickupDestinationRule::builtIn()}) {
        EXPECT_EQ(rule.destination(FetchedPage{html, QStringLiteral("https://news.portal.invalid/pickup/1")}),
                  std::nullopt);
    }
}

}  // namespace
}  // namespace pellora
