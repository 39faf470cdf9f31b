/*
 * Builds a PortalHosts from the "host" entry of a JSON reader.
 */
#include "PelloraKit/Extraction/PortalHosts.h"

namespace pellora {

PortalHosts PortalHosts::fromJson(const JsonReader& in)
{
    return {.host = SiteHostConfiguration::requiredHost(in, "host")};
}

}  // namespace pellora
