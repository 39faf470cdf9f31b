#pragma once

#include "PelloraKit/Extraction/SiteHostConfiguration.h"

#include <QString>
#include <string_view>

namespace pellora {

// The news aggregator whose article pages and attribution links stand for a publisher's article.
// Section "aggregator" of the site-host file, lower-cased.
struct AggregatorHosts {
    static constexpr std::string_view sectionKey = "aggregator";

    QString host;                      // its web host: recognises and builds article URLs
    QString registrableDomain;         // never a publisher, nor any of its subdomains
    QString attributionHost;           // the host of its mobile attribution links
    QString deepLinkRedirectorDomain;  // the domain (and subdomains) of its deep-link redirects

    static AggregatorHosts fromJson(const JsonReader& in);
    friend bool operator==(const AggregatorHosts&, const AggregatorHosts&) = default;
};

}  // namespace pellora
