#pragma once

#include "PelloraShareCore/Identity/ShareCompanionIntake.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionCapability.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTerminal.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

namespace pellora {

// One page of the share-intake zone's change feed, as the transport hands it out: intakes already
// decoded and checked, terminals, capabilities, the names of deleted records ("intake-",
// "terminal-" or "capability-" and an upper-case UUID), the opaque token to pass to the next fetch
// and whether another page follows at once. No JSON form: the change cache stores its parts.
struct ShareCompanionChangePage {
    std::vector<ShareCompanionIntake> intakes;
    std::vector<ShareCompanionTerminal> terminals;
    std::vector<ShareCompanionCapability> capabilities;
    QStringList deletedKeys;
    std::optional<QByteArray> token;
    bool moreComing = false;

    friend bool operator==(const ShareCompanionChangePage&, const ShareCompanionChangePage&) = default;
};

}  // namespace pellora
