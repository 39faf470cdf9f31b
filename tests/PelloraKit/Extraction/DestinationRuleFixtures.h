/*
 * Builds destination rules over made-up hosts, with sample portal addresses for tests to feed
 * them.
 */
#pragma once

#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"

namespace pellora::test {

inline PortalPickupDestinationRule portalRule()
{
    return PortalPickupDestinationRule(PortalHosts{QStringLiteral("news.portal.test")});
}

inline AggregatorArticleDestinationRule aggregatorRule()
{
    return AggregatorArticleDestinationRule(AggregatorHosts{
        .host = QStringLiteral("www.aggregator.test"),
        .registrableDomain = QStringLiteral("aggregator.test"),
        .attributionHost = QStringLiteral("attribution.example"),
        .deepLinkRedirectorDomain = QStringLiteral("links.example"),
    });
}

// Both addresses repeat the host given to portalRule(), so all three must change together. The
// article path ends in 40 letters, the pickup path in a number.
inline const QString portalArticle = QStringLiteral("https://news.portal.test/articles/") + QString(40, u'a');
inline const QString portalPickup = QStringLiteral("https://news.portal.test/pickup/6412345");

}  // namespace pellora::test
