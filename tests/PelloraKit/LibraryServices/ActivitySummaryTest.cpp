/*
 * Checks how activitySummary turns a list of activity records into a row of calendar days with
 * counts, a total and a current streak, for a fixed instant and an explicit time zone. Most
 * records are given as day offsets against 2024-05-10, the Tokyo date of the shared `now`. In UTC
 * that instant still falls on 9 May, so a summary that used UTC days would miss the expected
 * values. The last test covers the event model that supplies such records.
 */
#include "PelloraKit/LibraryServices/ActivitySummary.h"

#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

Date utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

const TimeZone tokyo = *TimeZone::fromIdentifier(QStringLiteral("Asia/Tokyo"));
// 00:30 on 2024-05-10 in Tokyo.
const Date now = utc(2024, 5, 9, 15, 30);

// Records of one bookmark, one per day offset from 2024-05-10.
QList<ActivityRecord> readOn(std::initializer_list<int> offsets, QUuid bookmark = Uuid::random())
{
    QList<ActivityRecord> records;
    // ISODate pads month and day, giving keys such as 2024-05-09. The default bookmark id is drawn
    // once per call, so the records of one call share it.
    for (int offset : offsets)
        records.append({bookmark, ActivityKind::read, QDate(2024, 5, 10).addDays(offset).toString(Qt::ISODate)});
    return records;
}

TEST(ActivitySummaryTest, StreakCountsFromTodayOrElseYesterday)
{
    // For {0, -1, -3} the streak takes 10 and 9 May and stops at the missing 8 May, giving 2; {-2}
    // reaches neither today nor yesterday, giving 0.
    const struct {
        std::initializer_list<int> days;
        int streak;
    } cases[] = {
        {{}, 0},          {{0}, 1},  {{-1, -2}, 2},
        {{0, -1, -3}, 2}, {{-2}, 0}, {{1}, 0},  // a future day counts nowhere
        {{0, -1, -2}, 3},
    };
    for (const auto& c : cases) {
        const ActivitySummary summary = activitySummary(readOn(c.days), ActivityKind::read, now, tokyo);
        EXPECT_EQ(summary.currentStreak, c.streak) << "days " << c.days.size();
        EXPECT_EQ(summary.days.size(), 84);
    }
}

TEST(ActivitySummaryTest, DaysCoverEightyFourDaysEndingToday)
{
    // Offset -83 is 17 February, the first of the 84 days, while -84 and 1 fall just outside. The
    // total is 4: offsets 0, -1 and -83 plus one read of the other bookmark today.
    QList<ActivityRecord> records = readOn({0, -1, -83, -84, 1});
    const QUuid other = Uuid::random();
    records += readOn({0, 0}, other);  // the same bookmark, kind and day counts once
    records.append({other, ActivityKind::added, QStringLiteral("2024-05-09")});
    records.append({other, ActivityKind::read, QStringLiteral("2024-5-9")});  // not a key of any day

    const ActivitySummary summary = activitySummary(records, ActivityKind::read, now, tokyo);
    ASSERT_EQ(summary.days.size(), 84);
    EXPECT_EQ(summary.days.last(), (ActivityDay{utc(2024, 5, 9, 15, 0), 2}));
    EXPECT_EQ(summary.days[82].count, 1);
    EXPECT_EQ(summary.days.first(), (ActivityDay{utc(2024, 2, 16, 15, 0), 1}));
    EXPECT_EQ(summary.totalCount, 4);
    EXPECT_EQ(summary.currentStreak, 2);
}

TEST(ActivitySummaryTest, StreakIsNotLimitedToTheSummaryDays)
{
    std::vector<int> offsets;
    for (int i = 0; i < 100; ++i)
        offsets.push_back(-i);
    QList<ActivityRecord> records;
    const QUuid bookmark = Uuid::random();
    for (int offset : offsets)
        records.append({bookmark, ActivityKind::added, QDate(2024, 5, 10).addDays(offset).toString(Qt::ISODate)});
    const ActivitySummary summary = activitySummary(records, ActivityKind::added, now, tokyo);
    EXPECT_EQ(summary.currentStreak, 100);
    EXPECT_EQ(summary.days.size(), 84);
    EXPECT_EQ(summary.totalCount, 84);
}

TEST(ActivitySummaryTest, DaysStepByCalendarDayAcrossAClockChange)
{
    const TimeZone berlin = *TimeZone::fromIdentifier(QStringLiteral("Europe/Berlin"));
    // 20 April less 83 days is 28 January, so the range crosses the switch to summer time on 31
    // March; stepping by 24 hours would leave the later days an hour off midnight.
    const ActivitySummary summary = activitySummary({}, ActivityKind::read, utc(2024, 4, 20, 12), berlin);
    ASSERT_EQ(summary.days.size(), 84);
    QDate expected(2024, 1, 28);
    for (const ActivityDay& day : summary.days) {
        EXPECT_EQ(berlin.dayKey(day.date), expected.toString(Qt::ISODate));
        EXPECT_EQ(berlin.startOfDay(day.date), day.date);
        expected = expected.addDays(1);
    }
}

TEST(ActivitySummaryTest, AnEventWithAnUnknownKindGivesNoRecord)
{
    auto event = BookmarkActivityEvent::make(Uuid::random(), ActivityKind::read, QStringLiteral("2024-03-09"), Date(0));
    EXPECT_EQ(event->kindRaw(), QStringLiteral("read"));
    EXPECT_TRUE(event->isInferred());
    // "Read" differs from "read" only in case, which is enough to make the kind unknown.
    event->setKindRaw(QStringLiteral("Read"));
    EXPECT_EQ(event->activityRecord(), std::nullopt);
}

}  // namespace
}  // namespace pellora
