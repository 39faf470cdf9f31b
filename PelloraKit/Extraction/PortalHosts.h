#pragma once

#include "PelloraKit/Extraction/SiteHostConfiguration.h"

#include <QString>
#include <string_view>

namespace pellora {

// The news portal whose pickup pages point at its own article pages. Section "portal" of the
// site-host file, lower-cased.
struct PortalHosts {
    static constexpr std::string_view sectionKey = "portal";

    QString host;

    static PortalHosts fromJson(const JsonReader& in);
    friend bool operator==(const PortalHosts&, const PortalHosts&) = default;
};

}  // namespace pellora
