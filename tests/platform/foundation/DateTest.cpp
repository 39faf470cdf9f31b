/*
 * Checks a time value stored as a double of seconds since 2001-01-01 UTC, converted to and from
 * Unix time and QDateTime. The tables fix known instants on both sides of the two epochs, and the
 * remaining tests cover millisecond rounding, values with no calendar form and exact comparison.
 */
#include "platform/foundation/Date.h"

#include <gtest/gtest.h>

#include <QTimeZone>
#include <cmath>

using namespace pellora;

namespace {

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int millisecond = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), QTimeZone::utc());
}

}  // namespace

TEST(DateTest, ConversionsToUnixTimeAndDateTime)
{
    struct Case {
        double seconds;
        QDateTime dateTime;
        double unixTime;
    };
    // The two scales differ by 978307200 seconds: 731290020 + 978307200 = 1709597220. The
    // fractions used are halves and quarters, which a double holds exactly, so the comparisons
    // need no tolerance.
    const Case cases[] = {
        {0.0, utc(2001, 1, 1), 978307200.0},
        {-978307200.0, utc(1970, 1, 1), 0.0},
        {731290020.0, utc(2024, 3, 5, 0, 7, 0), 1709597220.0},
        {731290020.25, utc(2024, 3, 5, 0, 7, 0, 250), 1709597220.25},
        {-0.5, utc(2000, 12, 31, 23, 59, 59, 500), 978307199.5},
        {Date::distantFuture().secondsSinceReferenceDate, utc(4001, 1, 1), 64092211200.0},
    };
    for (const Case& c : cases) {
        const Date date(c.seconds);
        EXPECT_EQ(date.unixTime(), c.unixTime) << c.seconds;
        EXPECT_EQ(Date::fromUnixTime(c.unixTime), date) << c.seconds;
        EXPECT_EQ(date.toDateTime(), c.dateTime) << c.seconds;
        EXPECT_EQ(date.toDateTime().timeSpec(), Qt::UTC);
        EXPECT_EQ(Date::fromDateTime(c.dateTime), date) << c.seconds;
    }
    // The platform's distant past is 0001-01-01 in the Julian calendar, two days before the
    // proleptic Gregorian 0001-01-01 (QDate has no year 0: -1 is 1 BC).
    EXPECT_EQ(Date::distantPast().toDateTime(), utc(-1, 12, 30));
}

// Every millisecond of a second survives QDateTime -> Date -> QDateTime, although most of them
// have no exact double.
TEST(DateTest, DateTimeSurvivesTheTripThroughDate)
{
    for (int millisecond = 0; millisecond < 1000; ++millisecond) {
        const QDateTime dateTime = utc(2024, 3, 5, 0, 7, 0, millisecond);
        ASSERT_EQ(Date::fromDateTime(dateTime).toDateTime(), dateTime) << millisecond;
        // Near 731290020 neighbouring doubles lie about 0.00000012 apart, so the nearest one may
        // fall just below the wanted millisecond. Cutting off instead of rounding would then give
        // the millisecond before.
        ASSERT_EQ(Date(731290020.0 + millisecond / 1000.0).toDateTime(), dateTime) << millisecond;
    }
    // 09:07 at nine hours east is 00:07 UTC, the same instant as in the table above.
    const QDateTime local(QDate(2024, 3, 5), QTime(9, 7), QTimeZone(9 * 3600));
    EXPECT_EQ(Date::fromDateTime(local), Date(731290020.0));
}

TEST(DateTest, OutOfRangeDatesHaveNoDateTime)
{
    // These have no millisecond count that fits 64 bits, so the conversion must give an invalid
    // QDateTime before casting.
    for (double seconds : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
        EXPECT_FALSE(Date(seconds).toDateTime().isValid()) << seconds;
}

TEST(DateTest, ArithmeticAndOrderAreExact)
{
    const Date a(731290020.123456);
    EXPECT_EQ(a.addingSeconds(0.5).secondsSince(a), 0.5);
    // A microsecond is about eight steps of the double at this size, so it still changes the
    // value.
    EXPECT_LT(a, a.addingSeconds(1e-6));
    EXPECT_LT(Date::distantPast(), Date(0));
    EXPECT_LT(Date(0), Date::distantFuture());
    // The sum 0.1 + 0.2 is the double 0.30000000000000004, one step away from 0.3, so equality
    // must not allow a tolerance.
    EXPECT_EQ(Date(0.1 + 0.2), Date(0.30000000000000004));
    EXPECT_NE(Date(0.1 + 0.2), Date(0.3));
}
