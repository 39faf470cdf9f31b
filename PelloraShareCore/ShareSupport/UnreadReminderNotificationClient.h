#pragma once

#include "PelloraShareCore/ShareSupport/UnreadReminderRequest.h"

#include <QCoroTask>

namespace pellora {

// The notification permission as the client reports it.
enum class UnreadReminderAuthorization { notDetermined, denied, authorized };

// The host app's bridge to the platform's notifications; this system declares and calls it but
// implements none. Called on the main thread while the reminder's lock is held: an implementation
// must not call back into the planning or its store.
class UnreadReminderNotificationClient {
public:
    virtual ~UnreadReminderNotificationClient() = default;

    virtual QCoro::Task<UnreadReminderAuthorization> authorizationStatus() = 0;
    // Asks the user for the permission; the host app's settings call it, the planning never does.
    virtual QCoro::Task<UnreadReminderAuthorization> requestAuthorization() = 0;
    // Leaves the request's reminder as the only pending one.
    virtual QCoro::Task<void> schedule(UnreadReminderRequest request) = 0;
    virtual void removePendingReminder() = 0;
};

}  // namespace pellora
