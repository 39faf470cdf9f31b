/*
 * Decodes a section that needs both of its hosts; a missing or blank one throws.
 */
#include "PelloraKit/Extraction/SocialNetworkHosts.h"

namespace pellora {

SocialNetworkHosts SocialNetworkHosts::fromJson(const JsonReader& in)
{
    return {
        .mainHost = SiteHostConfiguration::requiredHost(in, "mainHost"),
        .redirectHost = SiteHostConfiguration::requiredHost(in, "redirectHost"),
    };
}

}  // namespace pellora
