#pragma once

#include "PelloraKit/LibraryServices/ActivityDay.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"

#include <QList>

namespace pellora {

// The last 84 calendar days of one kind of activity, with the run of active days up to today.
struct ActivitySummary {
    QList<ActivityDay> days;  // oldest first, today last
    int totalCount = 0;       // over `days` only
    int currentStreak = 0;    // not limited to `days`

    friend bool operator==(const ActivitySummary&, const ActivitySummary&) = default;
};

// Records are counted once per bookmark, kind and day key; keys are compared as text with the
// keys of the days in `timeZone`. The streak counts back from today when today has activity,
// else from yesterday, so a day not yet active does not break it. Pure.
ActivitySummary activitySummary(const QList<ActivityRecord>& records, ActivityKind kind, Date now,
                                const TimeZone& timeZone);

}  // namespace pellora
