#pragma once

#include "PelloraKit/Extraction/AggregatorHosts.h"
#include "PelloraKit/Extraction/ArticleDestinationRule.h"

namespace pellora {

// The news aggregator's pages stand for a publisher's article:
//   - an attribution link (https://<attribution host>/jsr?url=…) leads, through the deep-link
//     redirect in its "url" item and that redirect's "adj_redirect" item, to the aggregator's
//     canonical article URL, without looking at the page;
//   - an aggregator article page (https://<aggregator>/ja-jp/article/<digits>) leads to the
//     publisher URL in the first "linkData" object of its embedded JSON (escaped form first).
// Without hosts, or with the shipped ".invalid" placeholders, it never answers.
class AggregatorArticleDestinationRule final : public ArticleDestinationRule {
public:
    static constexpr qsizetype maximumEmbeddedURLCharacters = 4096;

    explicit AggregatorArticleDestinationRule(std::optional<AggregatorHosts> hosts);
    // With the hosts of the kit's site-host resource.
    static AggregatorArticleDestinationRule builtIn();

    std::optional<QString> destination(const FetchedPage& page) const override;

    // https on the attribution host, no port or user info, path exactly "/jsr".
    bool isAttributionLink(const QString& url) const;
    // The canonical article behind an attribution link's deep-link redirect, or absent.
    std::optional<QString> attributionTarget(const QString& url) const;
    // https on the redirector domain or a subdomain, no port or user info, path "/openArticle".
    bool isDeepLinkRedirect(const QString& url) const;
    // "https://<aggregator>/ja-jp/article/<digits>" of an aggregator article URL (query dropped),
    // absent for anything else.
    std::optional<QString> canonicalArticleURL(const QString& url) const;
    // The first publisher URL of the page's link data, or absent.
    std::optional<QString> embeddedDestination(QStringView pageText) const;
    // https with a host outside the aggregator's domain, no port or user info.
    bool isPublisherURL(const QString& url) const;

private:
    std::optional<AggregatorHosts> hosts_;
};

}  // namespace pellora
