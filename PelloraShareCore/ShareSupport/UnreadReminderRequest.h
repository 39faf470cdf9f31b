#pragma once

#include "PelloraShareCore/Inbox/UnreadReminderArticle.h"

#include <QtGlobal>
#include <optional>

namespace pellora {

// The reminder a notification client is asked to schedule: how many distinct articles are unread
// (at least 1), the one to feature (none without a candidate), and the time of day it is due.
struct UnreadReminderRequest {
    std::optional<UnreadReminderArticle> article;
    qint64 count;
    qint64 hour;
    qint64 minute;

    friend bool operator==(const UnreadReminderRequest&, const UnreadReminderRequest&) = default;
};

}  // namespace pellora
