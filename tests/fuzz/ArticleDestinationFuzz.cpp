// A fetched page (first line: its URL, the rest: its HTML) through both destination rules: any input
// gives no destination or an https URL without port or user info, never a crash or an error.

#include "FuzzCheck.h"
#include "PelloraKit/Extraction/AggregatorArticleDestinationRule.h"
#include "PelloraKit/Extraction/PortalPickupDestinationRule.h"
#include "PelloraShareCore/Links/UrlComponents.h"

#include <cstdint>

using namespace pellora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype lineEnd = text.indexOf(u'\n');
    const FetchedPage page{lineEnd < 0 ? QString() : text.mid(lineEnd + 1), lineEnd < 0 ? text : text.left(lineEnd)};

    static const PortalPickupDestinationRule portal(PortalHosts{QStringLiteral("news.portal.test")});
    static const AggregatorArticleDestinationRule aggregator(
        AggregatorHosts{QStringLiteral("www.aggregator.test"), QStringLiteral("aggregator.test"),
                        QStringLiteral("attribution.test"), QStringLiteral("links.test")});
    for (const ArticleDestinationRule* rule : {static_cast<const ArticleDestinationRule*>(&portal),
                                               static_cast<const ArticleDestinationRule*>(&aggregator)}) {
        const auto destination = rule->destination(page);
        if (!destination)
            continue;
        const auto components = UrlComponents::parse(*destination);
        PELLORA_FUZZ_CHECK(components.has_value());
        PELLORA_FUZZ_CHECK(components->scheme && components->scheme->toLower() == u"https");
        PELLORA_FUZZ_CHECK(components->hasNonEmptyHost() && !components->port && !components->userInfo);
    }
    PortalPickupDestinationRule::tagAttributes(page.html);
    return 0;
}
