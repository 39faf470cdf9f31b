#include "platform/foundation/LocaleFormatter.h"

#include <gtest/gtest.h>
#include <limits>

namespace pellora::test {
namespace {

FixedLocaleProvider localeOf(const char* identifier, const char* zone = "UTC")
{
    return FixedLocaleProvider(Locale::fromIdentifier(QString::fromLatin1(identifier)), {QStringLiteral("en")},
                               *TimeZone::fromIdentifier(QString::fromLatin1(zone)));
}

// 2026-03-02 15:07:09 UTC
const Date afternoon = Date::fromUnixTime(1772464029);

TEST(LocaleFormatterTest, WritesNumbersAndTimesInTheProvidersLocale)
{
    struct Case {
        const char* locale;
        const char* zone;
        qint64 integer;
        const char* groupedInteger;
        double fraction;
        const char* percent;
        const char* time;
    };
    const std::vector<Case> cases = {
        {"en_US", "UTC", 1234567, "1,234,567", 0.42, "42%", "3:07\u202FPM"},
        {"de_DE", "Europe/Berlin", 1234567, "1.234.567", 0.42, "42\u00A0%", "16:07"},
        {"ja_JP", "Asia/Tokyo", 12345, "12,345", 1, "100%", "0:07"},
        {"en_US", "UTC", -5, "-5", 0, "0%", "3:07\u202FPM"},
        {"en_US", "UTC", 999, "999", 0.005, "0%", "3:07\u202FPM"},  // half-even rounding
    };
    for (const Case& c : cases) {
        const FixedLocaleProvider provider = localeOf(c.locale, c.zone);
        const LocaleFormatter format(provider);
        EXPECT_EQ(format.integer(c.integer), QString::fromUtf8(c.groupedInteger)) << c.locale;
        EXPECT_EQ(format.percent(c.fraction), QString::fromUtf8(c.percent)) << c.locale;
        EXPECT_EQ(format.shortTime(afternoon), QString::fromUtf8(c.time)) << c.locale << " " << c.zone;
    }
}

TEST(LocaleFormatterTest, OutOfRangeInputGivesAHarmlessText)
{
    const FixedLocaleProvider provider = localeOf("en_US");
    const LocaleFormatter format(provider);
    EXPECT_EQ(format.shortTime(Date(std::numeric_limits<double>::infinity())), QString());
    EXPECT_EQ(format.percent(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0%"));
}

TEST(LocaleFormatterTest, ByteCountsTakeTheLargestDecimalUnitWithAtMostTwoFractionDigits)
{
    struct Case {
        const char* locale;
        qint64 bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"en_US", 1500000000, "1.5 GB"},
        {"ko_KR", 1500000000, "1.5GB"},
        {"de_DE", 1500000000, "1,5\u00A0GB"},
        {"en_US", 0, "0 byte"},
        {"en_US", -7, "0 byte"},
        {"en_US", 999, "999 byte"},
        {"en_US", 1000, "1 kB"},
        {"en_US", 1234567, "1.23 MB"},
        {"en_US", 1001000, "1 MB"},
        {"en_US", 999999, "1 MB"},  // rounding reaches the next unit
        {"en_US", 4200000000000, "4.2 TB"},
        {"en_US", std::numeric_limits<qint64>::max(), "9,223.37 PB"},
    };
    for (const Case& c : cases) {
        const FixedLocaleProvider provider = localeOf(c.locale);
        EXPECT_EQ(LocaleFormatter(provider).byteCount(c.bytes), QString::fromUtf8(c.text))
            << c.locale << " " << c.bytes;
    }
}

TEST(LocaleFormatterTest, MinutesAndSecondsAreNeverWrappedIntoHours)
{
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0:00"},     {59, "0:59"},   {59.99, "0:59"}, {60, "1:00"},
        {3725, "62:05"}, {-0.5, "0:00"}, {-3600, "0:00"}, {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(LocaleFormatter::minutesAndSeconds(seconds), QString::fromLatin1(text)) << seconds;
}

}  // namespace
}  // namespace pellora::test
