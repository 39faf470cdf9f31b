#pragma once

#include "PelloraKit/Extraction/SiteHostConfiguration.h"

#include <QString>
#include <string_view>
#include <vector>

namespace pellora {

// The hosts of the sites whose pages the readability script prepares before extraction. Section
// "readabilitySites" of the site-host file, every host lower-cased. An empty or placeholder host
// fires no rule.
struct ReadabilitySiteHosts {
    static constexpr std::string_view sectionKey = "readabilitySites";

    // A wiki service whose pages keep their text in a hidden summary (matched exactly).
    QString wiki;
    // A public broadcaster's news site, one host per national domain. These and the single sites
    // below are matched without one leading "www.".
    std::vector<QString> broadcaster;
    QString scienceNews;
    QString recipe;
    QString techNewsJa;
    QString techNewsJa2;
    QString lifestyleMagazineJa;

    // Every key is required; "broadcaster" is an array of hosts.
    static ReadabilitySiteHosts fromJson(const JsonReader& in);
    // The section of the shipped file; no hosts when it is missing or invalid.
    static const ReadabilitySiteHosts& builtIn();

    friend bool operator==(const ReadabilitySiteHosts&, const ReadabilitySiteHosts&) = default;
};

}  // namespace pellora
