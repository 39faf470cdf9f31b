/*
 * Stands in for the notification system in tests. Every call appends its method name to one
 * ordered list, and the answers come from public fields that a test sets beforehand, so a test can
 * check the order of calls as well as the requests that were scheduled.
 */
#pragma once

#include "PelloraShareCore/ShareSupport/UnreadReminderNotificationClient.h"

#include <QStringList>
#include <functional>
#include <vector>

namespace pellora::test {

// A notification client that records its calls in order and answers from its fields.
class RecordingReminderClient final : public UnreadReminderNotificationClient {
public:
    UnreadReminderAuthorization authorization = UnreadReminderAuthorization::authorized;
    std::function<void()> scheduleFailure;  // throws when set
    QStringList calls;
    std::vector<UnreadReminderRequest> scheduled;

    QCoro::Task<UnreadReminderAuthorization> authorizationStatus() override
    {
        calls << QStringLiteral("authorizationStatus");
        co_return authorization;
    }
    QCoro::Task<UnreadReminderAuthorization> requestAuthorization() override
    {
        calls << QStringLiteral("requestAuthorization");
        co_return authorization;
    }
    QCoro::Task<void> schedule(UnreadReminderRequest request) override
    {
        calls << QStringLiteral("schedule");
        // Recorded before scheduleFailure runs, so a schedule that throws still appears in both
        // calls and scheduled.
        scheduled.push_back(request);
        if (scheduleFailure)
            scheduleFailure();
        co_return;
    }
    void removePendingReminder() override { calls << QStringLiteral("removePendingReminder"); }
};

}  // namespace pellora::test
