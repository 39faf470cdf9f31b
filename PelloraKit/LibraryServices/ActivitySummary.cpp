/*
 * Turns activity records into a count per day key, then reads that table twice. The first pass
 * fills the window of days, the second walks back from today for the streak. Both take their dates
 * and day keys from `timeZone`.
 */
#include "PelloraKit/LibraryServices/ActivitySummary.h"

#include <QHash>
#include <QSet>

namespace pellora {

namespace {

constexpr int summaryDays = 84;

}  // namespace

ActivitySummary activitySummary(const QList<ActivityRecord>& records, ActivityKind kind, Date now,
                                const TimeZone& timeZone)
{
    const Date today = timeZone.startOfDay(now).value_or(now);
    QHash<QString, int> counts;
    for (const ActivityRecord& record : QSet<ActivityRecord>(records.begin(), records.end()))
        if (record.kind == kind)
            ++counts[record.day];

    ActivitySummary summary;
    // Runs from -83 to 0, which makes 84 days with today last.
    for (int offset = -(summaryDays - 1); offset <= 0; ++offset) {
        const std::optional<Date> date = offset == 0 ? std::optional(today) : timeZone.addingDays(today, offset);
        if (!date)
            continue;
        const int count = counts.value(timeZone.dayKey(*date));
        summary.days.append({*date, count});
        summary.totalCount += count;
    }

    Date cursor = today;
    if (counts.value(timeZone.dayKey(today)) <= 0)
        cursor = timeZone.addingDays(today, -1).value_or(today);
    while (counts.value(timeZone.dayKey(cursor)) > 0) {
        ++summary.currentStreak;
        const std::optional<Date> previous = timeZone.addingDays(cursor, -1);
        // A step that fails or does not move back ends the streak; without this the loop might not
        // finish.
        if (!previous || *previous >= cursor)
            break;
        cursor = *previous;
    }
    return summary;
}

}  // namespace pellora
