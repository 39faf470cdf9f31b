#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace pellora {

// The hosts of the sites whose pages the readability script prepares before extraction. An
// absent host fires no rule.
struct ReadabilitySiteHosts {
    // A wiki service whose pages keep their text in a hidden summary (matched exactly).
    std::optional<QString> wiki;
    // A public broadcaster's news site, one host per national domain; the rest are single sites.
    // These are matched without one leading "www.".
    std::vector<QString> broadcaster;
    std::optional<QString> scienceNews;
    std::optional<QString> recipe;
    std::optional<QString> techNewsJa;
    std::optional<QString> techNewsJa2;
    std::optional<QString> lifestyleMagazineJa;

    friend bool operator==(const ReadabilitySiteHosts&, const ReadabilitySiteHosts&) = default;
};

}  // namespace pellora
