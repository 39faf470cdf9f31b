#pragma once

#include "PelloraKit/Extraction/ArticleDestinationRule.h"
#include "PelloraKit/Extraction/PortalHosts.h"

#include <QHash>

namespace pellora {

// A portal "pickup" page (https://<portal>/pickup/<digits>) leads to the portal's article page
// (https://<portal>/articles/<40 hexadecimal digits>) through its first anchor marked
// data-ual-gotocontent="true" (any case) whose href, resolved against the page, is such an article.
// Without hosts, or with the shipped ".invalid" placeholders, it never answers.
class PortalPickupDestinationRule final : public ArticleDestinationRule {
public:
    explicit PortalPickupDestinationRule(std::optional<PortalHosts> hosts);
    // With the hosts of the kit's site-host resource.
    static PortalPickupDestinationRule builtIn();

    std::optional<QString> destination(const FetchedPage& page) const override;

    // https on the portal host, no port and no user info.
    bool isPortalURL(const QString& url) const;
    // A portal URL without query or fragment whose path is exactly "/pickup/<digits>".
    bool isPickupPage(const QString& url) const;
    // A portal URL without query or fragment whose path is exactly "/articles/<40 hex digits>".
    bool isArticlePage(const QString& url) const;

    // The attributes of one start tag: lower-cased names, values as written (references such as
    // "&amp;" not decoded, quotes removed); a repeated name keeps its first value.
    static QHash<QString, QString> tagAttributes(QStringView tag);

private:
    std::optional<QString> host_;
};

}  // namespace pellora
