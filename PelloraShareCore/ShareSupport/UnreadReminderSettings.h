#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QtGlobal>

namespace pellora {

// The user's unread reminder: whether it is on and the time of day it is due. JSON keys
// "isEnabled", "hour", "minute", in that order.
struct UnreadReminderSettings {
    bool isEnabled = false;
    qint64 hour = 20;
    qint64 minute = 0;

    // Disabled at 20:00, in force while nothing was stored.
    static constexpr UnreadReminderSettings initial() { return {}; }

    // Hour 0–23 and minute 0–59, compared as unsigned numbers (a negative one is out of range).
    constexpr bool isValid() const { return quint64(hour) <= 23 && quint64(minute) <= 59; }

    JsonValue toJson() const;
    static UnreadReminderSettings fromJson(const JsonReader& in);

    friend constexpr bool operator==(const UnreadReminderSettings&, const UnreadReminderSettings&) = default;
};

}  // namespace pellora
