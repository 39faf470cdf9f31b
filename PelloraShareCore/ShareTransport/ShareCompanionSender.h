#pragma once

#include "PelloraShareCore/Identity/SharedCompanionStore.h"
#include "PelloraShareCore/ShareTransport/ShareCompanionTransport.h"
#include "platform/foundation/Date.h"

#include <functional>
#include <memory>

namespace pellora {

// Sends the pending intakes of one account scope; its operations belong to the share-intake
// transport. Fields set once, in this order.
struct ShareCompanionSender {
    SharedCompanionStore store;
    std::shared_ptr<ShareCompanionTransport> transport;
    QString expectedScope;
    std::function<Date()> now;
};

}  // namespace pellora
