/*
 * Puts the two built-in rules into one list and asks them in turn where a page leads. List order
 * is precedence: a later rule is consulted only when the earlier ones answered nothing. An empty
 * list yields no destination.
 */
#include "PelloraKit/Extraction/ArticleDestinationResolver.h"

#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"

namespace pellora {

ArticleDestinationResolver ArticleDestinationResolver::standard()
{
    return ArticleDestinationResolver({
        std::make_shared<PortalPickupDestinationRule>(PortalPickupDestinationRule::builtIn()),
        std::make_shared<AggregatorArticleDestinationRule>(AggregatorArticleDestinationRule::builtIn()),
    });
}

std::optional<QString> ArticleDestinationResolver::destination(const FetchedPage& page) const
{
    for (const auto& rule : rules_) {
        if (auto found = rule->destination(page))
            return found;
    }
    return std::nullopt;
}

}  // namespace pellora
