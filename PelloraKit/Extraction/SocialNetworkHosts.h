#pragma once

#include "PelloraKit/Extraction/SiteHostConfiguration.h"

#include <QString>
#include <string_view>

namespace pellora {

// The social network whose status pages redirect mobile browsers to its app: the site's own host
// (no subdomain) and the host of its app-redirect addresses. Section "socialNetwork" of the
// site-host file, both hosts lower-cased.
struct SocialNetworkHosts {
    static constexpr std::string_view sectionKey = "socialNetwork";

    QString mainHost;
    QString redirectHost;

    static SocialNetworkHosts fromJson(const JsonReader& in);
    friend bool operator==(const SocialNetworkHosts&, const SocialNetworkHosts&) = default;
};

}  // namespace pellora
