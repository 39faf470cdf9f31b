/*
 * Checks conversion between ISO 8601 text and seconds since 2001-01-01 UTC. The strict form has
 * whole seconds and a capital Z and is tested in both directions. Separate entry points read
 * internet date-times with an offset or fraction and bare dates. Much of each table is text that
 * must be refused, since near misses are where a lenient parser would go wrong.
 */
#include "platform/foundation/Iso8601.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace pellora;

TEST(Iso8601Test, ParsesOnlyWholeSecondUtcText)
{
    struct Case {
        const char* text;
        std::optional<double> seconds;  // since 2001; absent: refused
    };
    // The accepted rows reach from the first second of year 1 to the last of year 9999. The
    // refused ones include days missing from the month, hour 24, second 60, lower-case letters and
    // full-width digits, which a Unicode-aware digit test would let through.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 0.0},
        {"1970-01-01T00:00:00Z", -978307200.0},
        {"2024-03-05T00:07:00Z", 731290020.0},
        {"2024-02-29T23:59:59Z", 730943999.0},
        {"0001-01-01T00:00:00Z", -63113904000.0},
        {"9999-12-31T23:59:59Z", 252423993599.0},
        {"2024-01-01T00:00:00.5Z", std::nullopt},
        {"2024-01-01T00:00:00.000Z", std::nullopt},
        {"2024-01-01T00:00:00+00:00", std::nullopt},
        {"2024-01-01T00:00:00", std::nullopt},
        {"2024-01-01 00:00:00Z", std::nullopt},
        {"2024-01-01t00:00:00z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-01-01T24:00:00Z", std::nullopt},
        {"2024-01-01T00:60:00Z", std::nullopt},
        {"2024-01-01T00:00:60Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"+2024-01-01T00:00:00Z", std::nullopt},
        {"2024-1-01T00:00:00Z ", std::nullopt},
        {"２０２４-01-01T00:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = Iso8601::parse(QString::fromUtf8(c.text));
        // Stops the test on a mismatch, so the optional is not dereferenced below when it is
        // empty.
        ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->secondsSinceReferenceDate, *c.seconds) << c.text;
            // Accepted text has to come back unchanged, which holds because the strict form has a
            // single spelling for an instant.
            EXPECT_EQ(Iso8601::text(*parsed), QString::fromUtf8(c.text));
        }
    }
}

TEST(Iso8601Test, TextRoundsDownToTheWholeSecond)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // Rounding goes towards the past, not towards zero: -0.5 belongs to 23:59:59 of the day
    // before, where cutting off the fraction would give midnight.
    const Case cases[] = {
        {0.999, "2001-01-01T00:00:00Z"},
        {-0.5, "2000-12-31T23:59:59Z"},
        {-86400.0, "2000-12-31T00:00:00Z"},
        {731290020.75, "2024-03-05T00:07:00Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Iso8601::text(Date(c.seconds)), QString::fromLatin1(c.text)) << c.seconds;
    // The two finite neighbours lie one second outside the years 1 to 9999: 252423993599 is the
    // last valid second, so 252423993600 has no text.
    for (double out : {std::nan(""), HUGE_VAL, -63113904001.0, 252423993600.0, 1e300})
        EXPECT_FALSE(Iso8601::text(Date(out)).has_value()) << out;
}

TEST(Iso8601Test, InternetDateTimesWithOffsetsOrFractionsAndBareDates)
{
    // Expected values are built on this one instant, so the rows below test just the offset and
    // the fraction.
    const double march14 = Iso8601::parse(u"2026-03-14T09:05:00Z").value_or(Date()).secondsSinceReferenceDate;
    struct Case {
        const char16_t* text;
        bool fractional;
        std::optional<double> seconds;
    };
    // An offset is subtracted: 18:05 at +09:00 and 00:35 at -08:30 are both 09:05 UTC. The flag
    // makes a fraction required, not merely allowed, so plain seconds fail when it is true. One
    // and three digits pass, while none and ten are refused.
    const Case cases[] = {
        {u"2026-03-14T09:05:00Z", false, march14},
        {u"2026-03-14T18:05:00+09:00", false, march14},
        {u"2026-03-14T00:35:00-08:30", false, march14},
        {u"2026-03-14T09:05:00.250Z", false, std::nullopt},
        {u"2026-03-14T09:05:00.250Z", true, march14 + 0.25},
        {u"2026-03-14T18:05:00.5+09:00", true, march14 + 0.5},
        {u"2026-03-14T09:05:00Z", true, std::nullopt},
        {u"2026-03-14T09:05:00.Z", true, std::nullopt},
        {u"2026-03-14T09:05:00.1234567891Z", true, std::nullopt},
        {u"2026-03-14T09:05:00+0900", false, std::nullopt},
        {u"2026-03-14T09:05:00+24:00", false, std::nullopt},
        {u"2026-03-14 09:05:00Z", false, std::nullopt},
        {u"2026-03-14T09:05:00z", false, std::nullopt},
        {u"2026-03-14T09:05:00Z ", false, std::nullopt},
        {u"2026-03-14T09:05Z", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = Iso8601::parseInternetDateTime(QStringView(c.text), c.fractional);
        EXPECT_EQ(parsed.has_value(), c.seconds.has_value()) << QString::fromUtf16(c.text).toStdString();
        if (parsed && c.seconds) {
            // Allows for rounding in the last places, since the fraction is added to a large
            // number of seconds.
            EXPECT_DOUBLE_EQ(parsed->secondsSinceReferenceDate, *c.seconds);
        }
    }
    // A bare date stands for midnight UTC at its start.
    EXPECT_EQ(Iso8601::parseFullDate(u"2026-03-14"), Iso8601::parse(u"2026-03-14T00:00:00Z"));
    // Refused for a one-digit month, a 29 February in a common year, a trailing time and a leading
    // space.
    for (const char16_t* text : {u"2026-3-14", u"2026-02-29", u"2026-03-14T00:00:00Z", u" 2026-03-14"})
        EXPECT_FALSE(Iso8601::parseFullDate(QStringView(text))) << QString::fromUtf16(text).toStdString();
}
