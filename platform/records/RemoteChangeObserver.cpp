/*
 * Polls the container's data version on a timer and reports when it differs from the last one
 * seen. The signal goes out first, then the optional notification.
 */
#include "platform/records/RemoteChangeObserver.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/RecordStoreError.h"

namespace pellora {

RemoteChangeObserver::RemoteChangeObserver(std::shared_ptr<ModelContainer> container,
                                           std::chrono::milliseconds interval, NotificationCenter* center)
    : container_(std::move(container)), center_(center)
{
    // The starting point is read before the timer runs, so commits made earlier are not reported.
    lastVersion_ = container_->dataVersion();
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &RemoteChangeObserver::poll);
    timer_.start();
}

RemoteChangeObserver::~RemoteChangeObserver() = default;

QString RemoteChangeObserver::notificationName()
{
    return QStringLiteral("ModelContainerRemoteChange");
}

void RemoteChangeObserver::poll()
{
    qint64 version = lastVersion_;
    try {
        version = container_->dataVersion();
    } catch (const RecordStoreError&) {
        return;  // a busy or failing read is retried on the next tick
    }
    if (version == lastVersion_)
        return;
    // Recorded before the receivers are told, so the change counts as seen whatever they do.
    lastVersion_ = version;
    emit remoteChange();
    if (center_)
        center_->post(notificationName(), container_.get());
}

}  // namespace pellora
