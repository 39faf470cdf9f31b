/*
 * Decodes one section of site hosts and keeps the shipped set for the whole process; a single bad
 * host rejects the section.
 */
#include "PelloraKit/Extraction/ReadabilitySiteHosts.h"

namespace pellora {

ReadabilitySiteHosts ReadabilitySiteHosts::fromJson(const JsonReader& in)
{
    ReadabilitySiteHosts hosts;
    hosts.wiki = SiteHostConfiguration::requiredHost(in, "wiki");
    // Elements pass the same blank check as the single hosts, so one blank entry makes the whole
    // decode throw.
    hosts.broadcaster = in.member("broadcaster").decodeArray(&SiteHostConfiguration::host);
    hosts.scienceNews = SiteHostConfiguration::requiredHost(in, "scienceNews");
    hosts.recipe = SiteHostConfiguration::requiredHost(in, "recipe");
    hosts.techNewsJa = SiteHostConfiguration::requiredHost(in, "techNewsJa");
    hosts.techNewsJa2 = SiteHostConfiguration::requiredHost(in, "techNewsJa2");
    hosts.lifestyleMagazineJa = SiteHostConfiguration::requiredHost(in, "lifestyleMagazineJa");
    return hosts;
}

const ReadabilitySiteHosts& ReadabilitySiteHosts::builtIn()
{
    // The fallback holds empty strings and an empty list.
    static const ReadabilitySiteHosts hosts
        = SiteHostConfiguration::builtIn().sectionIfValid<ReadabilitySiteHosts>().value_or(ReadabilitySiteHosts{});
    return hosts;
}

}  // namespace pellora
