/*
 * Checks the conversion between instants and calendar days in named time zones, including clock
 * changes, skipped days and non-finite dates. Test instants are built from UTC fields, so expected
 * values do not depend on the zone being checked. A zone is looked up by IANA identifier or taken
 * from TZ, then asked for day keys, components, offsets, day starts and day steps. The last test
 * repeats its questions in one thread and then in another, because results must not depend on
 * earlier calls.
 */
#include "platform/foundation/TimeZone.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

using namespace pellora;

namespace {
// Builds an instant from UTC wall-clock fields, with seconds at zero.
Date utcDate(int year, int month, int day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}
// The identifier must name a known zone, because the result is dereferenced without a check.
TimeZone zone(const char* identifier)
{
    return *TimeZone::fromIdentifier(QString::fromLatin1(identifier));
}
}  // namespace

TEST(TimeZoneTest, KnowsIanaZonesOnly)
{
    for (const char* known : {"Europe/Paris", "Asia/Tokyo", "UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5"})
        EXPECT_TRUE(TimeZone::fromIdentifier(QString::fromLatin1(known))) << known;
    // A bare offset such as GMT+09:00 is refused, although Etc/GMT+5 above is accepted as a real
    // zone name. Text shaped like a relative path is refused as well.
    for (const char* unknown : {"", "Mars/Olympus", "GMT+09:00", "../etc/passwd", "europe/nowhere"})
        EXPECT_FALSE(TimeZone::fromIdentifier(QString::fromLatin1(unknown))) << unknown;
}

TEST(TimeZoneTest, DayKeysInAZone)
{
    // Date(0) is the first second of 2001 in UTC, and Date(-1) the second before. Tokyo is nine
    // hours ahead, so Date(-1) already falls in 2001 there, while Los Angeles is still in 2000 at
    // Date(0). Kiritimati, at +14, turns noon on 29 February into 02:00 on 1 March. Years are
    // padded to four digits but may grow longer, and NaN or infinity gives an all-zero key instead
    // of failing.
    const struct {
        Date date;
        const char* zone;
        const char* dayKey;
    } cases[] = {
        {Date(0), "UTC", "2001-01-01"},
        {Date(-1), "UTC", "2000-12-31"},
        {Date(-1), "Asia/Tokyo", "2001-01-01"},
        {Date(0), "America/Los_Angeles", "2000-12-31"},
        {utcDate(2024, 3, 30, 23, 30), "Europe/Paris", "2024-03-31"},
        {utcDate(2024, 2, 29, 12, 0), "Pacific/Kiritimati", "2024-03-01"},
        {Date::distantPast(), "UTC", "0001-01-01"},
        {Date::distantFuture(), "UTC", "4001-01-01"},
        {utcDate(12345, 6, 7, 12, 0), "UTC", "12345-06-07"},
        {Date(std::numeric_limits<double>::quiet_NaN()), "UTC", "0000-00-00"},
        {Date(std::numeric_limits<double>::infinity()), "UTC", "0000-00-00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zone(c.zone).dayKey(c.date), QString::fromLatin1(c.dayKey))
            << c.zone << " " << c.date.secondsSinceReferenceDate;
}

TEST(TimeZoneTest, ComponentsAndOffsetsFollowDaylightSaving)
{
    const TimeZone paris = zone("Europe/Paris");
    // Paris changes its clock at 01:00 UTC that day, so these instants lie half an hour to either
    // side. One hour of real time moves the local clock from 01:30 to 03:30.
    const Date beforeSwitch = utcDate(2024, 3, 31, 0, 30);
    const Date afterSwitch = utcDate(2024, 3, 31, 1, 30);
    EXPECT_EQ(paris.secondsFromUtc(beforeSwitch), 3600);
    EXPECT_EQ(paris.secondsFromUtc(afterSwitch), 7200);
    EXPECT_EQ(paris.components(beforeSwitch), (GregorianComponents{2024, 3, 31, 1, 30, 0}));
    EXPECT_EQ(paris.components(afterSwitch), (GregorianComponents{2024, 3, 31, 3, 30, 0}));
    EXPECT_EQ(paris.toQTimeZone().id(), QByteArray("Europe/Paris"));
}

TEST(TimeZoneTest, SystemZoneFromTz)
{
    // A leading colon is ignored and a path into the zoneinfo directory is reduced to the zone
    // name. An empty or unknown value means UTC, not the zone of the machine.
    const struct {
        const char* tz;
        const char* zone;
    } cases[] = {
        {"Asia/Tokyo", "Asia/Tokyo"},
        {":Asia/Tokyo", "Asia/Tokyo"},
        {"/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
        {"", "UTC"},
        {"Nowhere/Land", "UTC"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment environment;
        environment.insert("TZ", QString::fromLatin1(c.tz));
        EXPECT_EQ(TimeZone::system(environment).identifier(), QString::fromLatin1(c.zone)) << c.tz;
    }

    // The process's own TZ, read without a copy of the environment, gives the same zones; without
    // TZ the zone is the system's, as for an environment without it.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    // qgetenv returns an empty array both for an unset and for an empty variable, so the flag
    // above is needed to restore the right one of the two.
    const QByteArray savedTz = qgetenv("TZ");
    for (const auto& c : cases) {
        // This changes the environment of the whole process. The checks in between are non-fatal,
        // so a mismatch still reaches the restoring code at the end.
        qputenv("TZ", c.tz);
        EXPECT_EQ(TimeZone::system().identifier(), QString::fromLatin1(c.zone)) << c.tz;
    }
    qunsetenv("TZ");
    // The zone of the machine is not known here, so the two overloads are compared with each other
    // instead of with a fixed name.
    EXPECT_EQ(TimeZone::system().identifier(), TimeZone::system(QProcessEnvironment()).identifier());
    if (hadTz)
        qputenv("TZ", savedTz);
}

TEST(TimeZoneTest, StartOfDayAndCalendarDaySteps)
{
    const TimeZone berlin = zone("Europe/Berlin");
    // 10:30 UTC is 12:30 in Berlin at +2, and that local day began at 00:00, which is 22:00 UTC
    // the evening before.
    EXPECT_EQ(berlin.startOfDay(utcDate(2024, 4, 1, 10, 30)), utcDate(2024, 3, 31, 22, 0));
    // The spring change makes 2024-03-31 a day of 23 hours: a day step is not 24 hours.
    EXPECT_EQ(berlin.addingDays(utcDate(2024, 3, 31, 22, 0), -1), utcDate(2024, 3, 30, 23, 0));
    // Local midnight on 31 March is 23:00 UTC at +1, and the next one is 22:00 UTC at +2. Adding
    // 86400 seconds would overshoot to 01:00 local time.
    EXPECT_EQ(berlin.addingDays(utcDate(2024, 3, 30, 23, 0), 1), utcDate(2024, 3, 31, 22, 0));
    // The fraction of a second survives a day step.
    EXPECT_EQ(TimeZone::utc().addingDays(Date(0.25), 1), Date(86400.25));
    // Midnight was skipped in São Paulo on 2018-11-04: the day began at 01:00 (03:00 UTC).
    const TimeZone saoPaulo = zone("America/Sao_Paulo");
    EXPECT_EQ(saoPaulo.startOfDay(utcDate(2018, 11, 4, 15, 0)), utcDate(2018, 11, 4, 3, 0));
    // The start has to lie inside its own day: one second earlier is still 23:59:59 on 3 November.
    EXPECT_EQ(saoPaulo.dayKey(*saoPaulo.startOfDay(utcDate(2018, 11, 4, 15, 0))), QStringLiteral("2018-11-04"));
    EXPECT_EQ(TimeZone::utc().startOfDay(Date(std::numeric_limits<double>::infinity())), std::nullopt);
}

// Each thread reuses one calendar per zone: a result never depends on what was asked before, in
// the same zone or another, on this thread or another, and more zones than are kept stay correct.
TEST(TimeZoneTest, ResultsAcrossClockChangesDoNotDependOnEarlierCalls)
{
    // Most zones come as a pair of instants around a clock change or a midnight. In Paris both
    // October instants read 02:30 and only the offset tells them apart. Lord Howe moves by half an
    // hour, from 39600 to 37800 seconds. Apia goes from 23:59 on 29 December to 00:00 on 31
    // December within one minute, because its offset jumps from -10 to +14 hours and the 30th does
    // not exist there.
    const struct {
        const char* zone;
        Date date;
        const char* dayKey;
        int secondsFromUtc;
        int hour;
        int minute;
    } cases[] = {
        {"Europe/Paris", utcDate(2024, 10, 27, 0, 30), "2024-10-27", 7200, 2, 30},
        {"Europe/Paris", utcDate(2024, 10, 27, 1, 30), "2024-10-27", 3600, 2, 30},
        {"America/New_York", utcDate(2024, 3, 10, 6, 30), "2024-03-10", -18000, 1, 30},
        {"America/New_York", utcDate(2024, 3, 10, 7, 30), "2024-03-10", -14400, 3, 30},
        {"America/New_York", utcDate(2024, 11, 3, 3, 59), "2024-11-02", -14400, 23, 59},
        {"America/New_York", utcDate(2024, 11, 3, 6, 30), "2024-11-03", -18000, 1, 30},
        {"Australia/Sydney", utcDate(2024, 4, 6, 15, 30), "2024-04-07", 39600, 2, 30},
        {"Australia/Sydney", utcDate(2024, 4, 6, 16, 30), "2024-04-07", 36000, 2, 30},
        {"Australia/Sydney", utcDate(2024, 10, 5, 15, 30), "2024-10-06", 36000, 1, 30},
        {"Australia/Sydney", utcDate(2024, 10, 5, 16, 30), "2024-10-06", 39600, 3, 30},
        {"Australia/Lord_Howe", utcDate(2024, 4, 6, 14, 30), "2024-04-07", 39600, 1, 30},
        {"Australia/Lord_Howe", utcDate(2024, 4, 6, 15, 30), "2024-04-07", 37800, 2, 0},
        {"America/Sao_Paulo", utcDate(2018, 11, 4, 2, 30), "2018-11-03", -10800, 23, 30},
        {"America/Sao_Paulo", utcDate(2018, 11, 4, 3, 30), "2018-11-04", -7200, 1, 30},
        {"Asia/Kolkata", utcDate(2024, 6, 1, 18, 29), "2024-06-01", 19800, 23, 59},
        {"Asia/Kolkata", utcDate(2024, 6, 1, 18, 30), "2024-06-02", 19800, 0, 0},
        {"Asia/Kathmandu", utcDate(2024, 6, 1, 18, 14), "2024-06-01", 20700, 23, 59},
        {"Asia/Kathmandu", utcDate(2024, 6, 1, 18, 15), "2024-06-02", 20700, 0, 0},
        {"Pacific/Apia", utcDate(2011, 12, 30, 9, 59), "2011-12-29", -36000, 23, 59},
        {"Pacific/Apia", utcDate(2011, 12, 30, 10, 0), "2011-12-31", 50400, 0, 0},
        {"Europe/London", utcDate(2024, 3, 31, 0, 59), "2024-03-31", 0, 0, 59},
        {"Europe/London", utcDate(2024, 3, 31, 1, 0), "2024-03-31", 3600, 2, 0},
        {"Asia/Tokyo", utcDate(2024, 12, 31, 15, 0), "2025-01-01", 32400, 0, 0},
        {"UTC", utcDate(2024, 12, 31, 23, 59), "2024-12-31", 0, 23, 59},
    };
    const auto checkAll = [&cases](const char* round) {
        for (const auto& c : cases) {
            const TimeZone z = zone(c.zone);
            // Leave the zone's calendar moved, with fields set, and failed, before asking.
            (void)z.startOfDay(utcDate(1999, 7, 1, 12, 0));
            (void)z.addingDays(utcDate(2030, 1, 1, 12, 0), 40);
            (void)z.dayKey(Date(std::numeric_limits<double>::infinity()));
            // Asked straight after the failed call above, so fields left over from the infinite
            // date would show up here.
            const GregorianComponents components = z.components(c.date);
            EXPECT_EQ(z.dayKey(c.date), QString::fromLatin1(c.dayKey)) << round << " " << c.zone;
            EXPECT_EQ(z.secondsFromUtc(c.date), c.secondsFromUtc) << round << " " << c.zone;
            EXPECT_EQ(components.hour, c.hour) << round << " " << c.zone;
            EXPECT_EQ(components.minute, c.minute) << round << " " << c.zone;
        }
    };
    // The second round meets calendars already used by the first, across eleven different zones,
    // and has to give the same answers.
    checkAll("first");
    checkAll("again");
    // The new thread starts without calendars of its own. It must be joined before the test
    // returns, since it uses the lambda and table by reference and destroying a joinable
    // std::thread ends the process.
    std::thread other([&checkAll] { checkAll("other thread"); });
    other.join();
}
