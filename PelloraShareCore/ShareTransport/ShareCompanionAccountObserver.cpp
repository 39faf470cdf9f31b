/*
 * Runs one callback on each account change of the container; connect gets no context object, so
 * the destructor has to end the connection itself.
 */
#include "PelloraShareCore/ShareTransport/ShareCompanionAccountObserver.h"

#include "platform/cloud/CloudContainer.h"

namespace pellora {

ShareCompanionAccountObserver::ShareCompanionAccountObserver(CloudContainer& container, std::function<void()> onChange)
    : connection_(
        QObject::connect(&container, &CloudContainer::accountChanged, [onChange = std::move(onChange)] { onChange(); }))
{}

ShareCompanionAccountObserver::~ShareCompanionAccountObserver()
{
    QObject::disconnect(connection_);
}

}  // namespace pellora
