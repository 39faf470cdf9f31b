#pragma once

#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "platform/foundation/Clock.h"

#include <memory>

namespace pellora {

// Sends the pending intakes of one account scope; its operations belong to the share-intake
// transport. Fields set once, in this order; the clock must outlive the sender.
struct ShareCompanionSender {
    SharedCompanionStore store;
    std::shared_ptr<ShareCompanionTransport> transport;
    QString expectedScope;
    const Clock* clock;
};

}  // namespace pellora
