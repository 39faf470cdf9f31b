#pragma once

#include "PelloraKit/StoreSync/CloudAccountStatusProviding.h"
#include "platform/cloud/CloudAccountStatus.h"

#include <QString>
#include <functional>
#include <memory>

namespace pellora {

class CloudContainer;

// The account state of one cloud container, asked afresh on every call. Main thread only (the
// container lives there).
class CloudAccountStatusClient final : public CloudAccountStatusProviding {
public:
    using ContainerFactory = std::function<std::unique_ptr<CloudContainer>(const QString& containerIdentifier)>;

    // Without a factory each call makes a container with the default options.
    explicit CloudAccountStatusClient(QString containerIdentifier, ContainerFactory makeContainer = {});

    const QString& containerIdentifier() const { return containerIdentifier_; }

    QCoro::Task<CloudAccountAvailability> accountAvailability(std::stop_token stop) override;

    // Available; no account and temporarily unavailable; restricted; anything else (undetermined
    // or a value the service added later) is couldNotDetermine.
    static CloudAccountAvailability availability(CloudAccountStatus status);

private:
    QString containerIdentifier_;
    ContainerFactory makeContainer_;
};

}  // namespace pellora
