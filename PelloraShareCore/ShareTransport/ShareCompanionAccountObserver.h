#pragma once

#include <QMetaObject>
#include <functional>

namespace pellora {

class CloudContainer;

// Watches the container's account-changed notification for one share-intake client: `onChange` runs
// on every notification (its contents are not read), on the container's thread. The registration
// ends with the observer; the container must outlive it.
class ShareCompanionAccountObserver {
public:
    ShareCompanionAccountObserver(CloudContainer& container, std::function<void()> onChange);
    ~ShareCompanionAccountObserver();
    ShareCompanionAccountObserver(const ShareCompanionAccountObserver&) = delete;
    ShareCompanionAccountObserver& operator=(const ShareCompanionAccountObserver&) = delete;

private:
    QMetaObject::Connection connection_;
};

}  // namespace pellora
