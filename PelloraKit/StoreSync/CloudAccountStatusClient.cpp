/*
 * Asks a cloud container for its account status and reduces the answer to the four availability
 * values. The container is built by a replaceable factory, used for one question and then dropped,
 * so no state is kept between calls.
 */
#include "PelloraKit/StoreSync/CloudAccountStatusClient.h"

#include "platform/cloud/CloudContainer.h"
#include "platform/foundation/MainThread.h"

namespace pellora {

CloudAccountStatusClient::CloudAccountStatusClient(QString containerIdentifier, ContainerFactory makeContainer)
    : containerIdentifier_(std::move(containerIdentifier)), makeContainer_(std::move(makeContainer))
{
    // Fills in an empty factory here, because calling an empty std::function would throw
    // std::bad_function_call.
    if (!makeContainer_)
        makeContainer_ = [](const QString& identifier) { return std::make_unique<CloudContainer>(identifier); };
}

QCoro::Task<CloudAccountAvailability> CloudAccountStatusClient::accountAvailability(std::stop_token stop)
{
    requireMainThread("CloudAccountStatusClient::accountAvailability");
    // Held in the coroutine's frame, so the container lives until the awaited call has finished.
    const std::unique_ptr<CloudContainer> container = makeContainer_(containerIdentifier_);
    auto call = container->accountStatus(std::move(stop));
    const CloudAccountStatus status = co_await std::move(call);
    co_return availability(status);
}

CloudAccountAvailability CloudAccountStatusClient::availability(CloudAccountStatus status)
{
    // There is no default label, so a value outside the enumerators leaves the switch and reaches
    // the last return.
    switch (status) {
    case CloudAccountStatus::available: return CloudAccountAvailability::available;
    case CloudAccountStatus::noAccount:
    case CloudAccountStatus::temporarilyUnavailable: return CloudAccountAvailability::unavailable;
    case CloudAccountStatus::restricted: return CloudAccountAvailability::restricted;
    case CloudAccountStatus::couldNotDetermine: break;
    }
    return CloudAccountAvailability::couldNotDetermine;
}

}  // namespace pellora
