/*
 * Checks that the resolver asks its rules in list order and stops at the first answer, so the
 * order of the list decides when several could answer. Stub rules count their calls to show which
 * were reached, and a second test uses the real portal and aggregator rules together.
 */
#include "PelloraKit/Extraction/ArticleDestinationResolver.h"
#include "DestinationRuleFixtures.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

// Answers the same URL for every page.
class FixedRule final : public ArticleDestinationRule {
public:
    explicit FixedRule(std::optional<QString> answer) : answer_(std::move(answer)) {}
    std::optional<QString> destination(const FetchedPage&) const override
    {
        ++asked;
        return answer_;
    }
    // Mutable because destination is const, yet has to count its calls.
    mutable int asked = 0;

private:
    std::optional<QString> answer_;
};

TEST(ArticleDestinationResolverTest, FirstAnsweringRuleWins)
{
    auto silent = std::make_shared<FixedRule>(std::nullopt);
    auto first = std::make_shared<FixedRule>(QStringLiteral("https://a.example/"));
    auto second = std::make_shared<FixedRule>(QStringLiteral("https://b.example/"));
    const ArticleDestinationResolver resolver({silent, first, second});
    EXPECT_EQ(resolver.destination(FetchedPage{QStringLiteral("x"), QStringLiteral("https://p.example/")}),
              QStringLiteral("https://a.example/"));
    // The silent rule was asked and passed over, while the rule behind the answering one was not
    // asked at all.
    EXPECT_EQ(silent->asked, 1);
    EXPECT_EQ(second->asked, 0);
    EXPECT_EQ(ArticleDestinationResolver({}).destination(FetchedPage{}), std::nullopt);
}

TEST(ArticleDestinationResolverTest, PortalRuleComesBeforeTheAggregatorRule)
{
    // A pickup page that also carries aggregator link data: both rules would answer if asked.
    const QString html = QStringLiteral("<a data-ual-gotocontent=true href=\"%1\">"
                                        R"({"linkData":{"url":"https://publisher.example/a"}})")
                             .arg(test::portalArticle);
    const FetchedPage page{html, test::portalPickup};
    auto portal = std::make_shared<PortalPickupDestinationRule>(test::portalRule());
    auto aggregator = std::make_shared<AggregatorArticleDestinationRule>(test::aggregatorRule());
    // Searches the text directly, without regard to the page's address, to show that the link data
    // in it is readable.
    EXPECT_EQ(aggregator->embeddedDestination(html), QStringLiteral("https://publisher.example/a"));
    EXPECT_EQ(ArticleDestinationResolver({portal, aggregator}).destination(page), test::portalArticle);
    // Checks only how many rules the standard resolver has, not their order.
    EXPECT_EQ(ArticleDestinationResolver::standard().rules().size(), 2u);
}

}  // namespace
}  // namespace pellora
