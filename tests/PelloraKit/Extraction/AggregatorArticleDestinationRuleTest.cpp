/*
 * Checks how the aggregator rule gets from a fetched page to the address of the real article. An
 * attribution link is unwrapped through its nested redirect to a canonical aggregator article,
 * using the address alone. An article page is searched for embedded link data, whose URL has to
 * belong to a publisher outside the aggregator's own domain. The helper predicates for canonical,
 * attribution and publisher addresses are also tested by themselves, mostly with near misses that
 * must be refused.
 */
#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"
#include "DestinationRuleFixtures.h"
#include "PelloraShareCore/Links/UrlComponents.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// The canonical form: no query, no trailing slash, lower-case scheme and host. Accepted variants
// are expected to reduce to exactly this.
const QString article = QStringLiteral("https://www.aggregator.test/ja-jp/article/123456");

// Nests the addresses: adjRedirect becomes a query value of the redirect, and the whole redirect
// becomes the url value of the attribution link. The default host is a subdomain of links.example.
QString attributionLink(const QString& adjRedirect, const QString& redirectHost = QStringLiteral("go.links.example"))
{
    UrlComponents redirect;
    redirect.scheme = QStringLiteral("https");
    redirect.host = redirectHost;
    redirect.percentEncodedPath = QStringLiteral("/openArticle");
    redirect.setQueryItems(
        {{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("adj_redirect"), adjRedirect}});
    UrlComponents attribution;
    attribution.scheme = QStringLiteral("https");
    attribution.host = QStringLiteral("attribution.example");
    attribution.percentEncodedPath = QStringLiteral("/jsr");
    attribution.setQueryItems({{QStringLiteral("url"), *redirect.string()}});
    return *attribution.string();
}

TEST(AggregatorArticleDestinationRuleTest, CanonicalArticleURLs)
{
    const auto rule = test::aggregatorRule();
    // A query, letter case in scheme and host, and surplus slashes are ironed out. A fragment, a
    // non-digit in the number, a further path segment, another locale, a port, a missing www or
    // plain http each rule the address out.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"https://www.aggregator.test/ja-jp/article/123456", article},
        {"https://www.aggregator.test/ja-jp/article/123456?utm=1&x", article},
        {"HTTPS://WWW.Aggregator.TEST/ja-jp/article/123456", article},
        {"https://www.aggregator.test//ja-jp/article/123456/", article},
        {"https://www.aggregator.test/ja-jp/article/123456#top", std::nullopt},
        {"https://www.aggregator.test/ja-jp/article/12a456", std::nullopt},
        {"https://www.aggregator.test/ja-jp/article/123456/more", std::nullopt},
        {"https://www.aggregator.test/en-us/article/123456", std::nullopt},
        {"https://www.aggregator.test:8443/ja-jp/article/123456", std::nullopt},
        {"https://aggregator.test/ja-jp/article/123456", std::nullopt},
        {"http://www.aggregator.test/ja-jp/article/123456", std::nullopt},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(rule.canonicalArticleURL(QString::fromLatin1(url)), expected) << url;
}

TEST(AggregatorArticleDestinationRuleTest, AttributionLinksLeadThroughTheRedirect)
{
    const auto rule = test::aggregatorRule();
    struct Case {
        const char* name;
        QString url;
        std::optional<QString> expected;
    };
    // A redirect with an id but no adj_redirect, so there is nothing to lead on to.
    UrlComponents withoutAdj;
    withoutAdj.scheme = QStringLiteral("https");
    withoutAdj.host = QStringLiteral("attribution.example");
    withoutAdj.percentEncodedPath = QStringLiteral("/jsr");
    withoutAdj.setQueryItems({{QStringLiteral("url"), QStringLiteral("https://links.example/openArticle?id=1")}});
    // "badlinks.example" ends in the text "links.example" but not after a dot, so it is no
    // subdomain. The first case also shows that the target's query is dropped.
    const Case cases[] = {
        {"redirector subdomain", attributionLink(article + QStringLiteral("?from=app")), article},
        {"redirector domain itself", attributionLink(article, QStringLiteral("links.example")), article},
        {"another redirector", attributionLink(article, QStringLiteral("badlinks.example")), std::nullopt},
        {"no adj_redirect", *withoutAdj.string(), std::nullopt},
        {"adj_redirect elsewhere", attributionLink(QStringLiteral("https://publisher.example/a")), std::nullopt},
        {"trailing slash", QString(attributionLink(article)).replace(QStringLiteral("/jsr?"), QStringLiteral("/jsr/?")),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page text carries usable link data on purpose. The cases without a result show that
        // the rule does not fall back on it for these addresses.
        EXPECT_EQ(rule.destination(
                      FetchedPage{QStringLiteral("<p>\"linkData\":{\"url\":\"https://p.example/x\"}</p>"), c.url}),
                  c.expected);
    }
    // A fragment does no harm, but the path has to match exactly.
    EXPECT_TRUE(rule.isAttributionLink(QStringLiteral("https://attribution.example/jsr#frag")));
    EXPECT_FALSE(rule.isAttributionLink(QStringLiteral("https://attribution.example/jsr/")));
}

TEST(AggregatorArticleDestinationRuleTest, ArticlePagesLeadToTheEmbeddedPublisherURL)
{
    const auto rule = test::aggregatorRule();
    struct Case {
        const char* name;
        QString html;
        std::optional<QString> expected;
    };
    // Link data inside a script string, where every quote has a backslash before it. Its URL lies
    // on a subdomain of the aggregator, so it is refused.
    const QString escapedOwn
        = QStringLiteral(R"(x = "{\"linkData\":{\"title\":\"t\",\"url\":\"https:\/\/news.aggregator.test\/a\"}}";)");
    const QString plain = QStringLiteral(R"({"linkData":{"url":"https:\/\/publisher.example\/story?id=1"}})");
    // The escaped form is tried before the plain one, and a refused escaped URL still leaves the
    // plain one its turn. Within one form only the first marker counts, so an http URL there hides
    // the good one behind it. \q is not a JSON escape, so that value cannot be decoded.
    const Case cases[] = {
        {"escaped row first",
         QStringLiteral(R"(x = "{\"linkData\":{\"url\":\"https:\/\/publisher.example\/a\"}}";)") + plain,
         QStringLiteral("https://publisher.example/a")},
        {"own subdomain refused, plain row tried", escapedOwn + plain,
         QStringLiteral("https://publisher.example/story?id=1")},
        {"own domain refused", QStringLiteral(R"({"linkData":{"url":"https://aggregator.test/x"}})"), std::nullopt},
        {"only the first marker is looked at",
         QStringLiteral(
             R"({"linkData":{"url":"http://publisher.example/a"}} {"linkData":{"url":"https://publisher.example/b"}})"),
         std::nullopt},
        {"no key after the marker", QStringLiteral(R"({"linkData":{"title":"x"}})"), std::nullopt},
        {"not a JSON string", QStringLiteral(R"({"linkData":{"url":"https://publisher.example/\q"}})"), std::nullopt},
        {"unicode escapes undone", QStringLiteral(R"({"linkData":{"url":"https://publisher.example/\u3042"}})"),
         QStringLiteral("https://publisher.example/\u3042")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The added query shows that the address is brought to canonical form before it is judged.
        EXPECT_EQ(rule.destination(FetchedPage{c.html, article + QStringLiteral("?ref=1")}), c.expected);
    }
    // Not an article page: the page text is not looked at.
    EXPECT_EQ(rule.destination(FetchedPage{plain, QStringLiteral("https://www.aggregator.test/ja-jp/")}), std::nullopt);
}

TEST(AggregatorArticleDestinationRuleTest, LinkDataValuesAreCappedAt4096Characters)
{
    const auto rule = test::aggregatorRule();
    const QString prefix = QStringLiteral("https://publisher.example/");
    // The limit counts the whole URL. The prefix has 26 characters, so 4070 letters make 4096,
    // which is found, and one more makes it fail.
    for (const auto& [length, found] : {std::pair{4096, true}, std::pair{4097, false}}) {
        const QString url = prefix + QString(length - prefix.size(), u'a');
        const QString html = QStringLiteral(R"({"linkData":{"url":"%1"}})").arg(url);
        EXPECT_EQ(rule.embeddedDestination(html), found ? std::optional<QString>(url) : std::nullopt) << length;
    }
}

TEST(AggregatorArticleDestinationRuleTest, PublisherURLs)
{
    const auto rule = test::aggregatorRule();
    // "notaggregator.test" merely ends in the same letters, so it passes, while real subdomains
    // are refused in any letter case. A port, user information, plain http or an empty host also
    // disqualify an address.
    const std::pair<const char*, bool> cases[] = {
        {"https://publisher.example/a", true},       {"https://notaggregator.test/a", true},
        {"https://aggregator.test/a", false},        {"https://News.Aggregator.Test/a", false},
        {"https://publisher.example:8443/a", false}, {"https://u:p@publisher.example/a", false},
        {"http://publisher.example/a", false},       {"https:///a", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(rule.isPublisherURL(QString::fromLatin1(url)), expected) << url;
}

TEST(AggregatorArticleDestinationRuleTest, PlaceholderOrMissingHostsNeverAnswer)
{
    const QString html = QStringLiteral(R"({"linkData":{"url":"https://publisher.example/a"}})");
    // The path has the article form and the page holds a good publisher URL, so only the hosts can
    // keep these two rules silent.
    for (const auto& rule :
         {AggregatorArticleDestinationRule(std::nullopt), AggregatorArticleDestinationRule::builtIn()})
        EXPECT_EQ(rule.destination(FetchedPage{html, QStringLiteral("https://aggregator.invalid/ja-jp/article/1")}),
                  std::nullopt);
}

}  // namespace
}  // namespace pellora
