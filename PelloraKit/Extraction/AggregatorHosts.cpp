/*
 * Fills the four aggregator hosts from one JSON section, reading each under a key spelled exactly
 * like its field, so renaming a key means changing both.
 */
#include "PelloraKit/Extraction/AggregatorHosts.h"

namespace pellora {

AggregatorHosts AggregatorHosts::fromJson(const JsonReader& in)
{
    return {
        .host = SiteHostConfiguration::requiredHost(in, "host"),
        .registrableDomain = SiteHostConfiguration::requiredHost(in, "registrableDomain"),
        .attributionHost = SiteHostConfiguration::requiredHost(in, "attributionHost"),
        .deepLinkRedirectorDomain = SiteHostConfiguration::requiredHost(in, "deepLinkRedirectorDomain"),
    };
}

}  // namespace pellora
