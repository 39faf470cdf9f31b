#pragma once

#include "PelloraKit/StoreSync/CloudAccountAvailability.h"

#include <QCoroTask>
#include <stop_token>

namespace pellora {

// Asks the cloud service about the account of one container.
class CloudAccountStatusProviding {
public:
    virtual ~CloudAccountStatusProviding() = default;
    // Throws the service's error unchanged, CancellationError when `stop` is requested.
    virtual QCoro::Task<CloudAccountAvailability> accountAvailability(std::stop_token stop) = 0;
};

}  // namespace pellora
