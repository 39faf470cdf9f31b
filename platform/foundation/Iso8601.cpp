/*
 * Converts between ISO 8601 text and seconds counted from 2001-01-01 UTC, using integer day
 * arithmetic instead of a calendar library. Reading checks the fixed character positions and the
 * ranges first, then turns the date into a day number and adds the time of day. Writing goes the
 * other way, splitting the seconds into a day number and a second of the day. Input that does not
 * fit gives an empty optional, not an exception.
 */
#include "platform/foundation/Iso8601.h"

#include <cmath>

namespace pellora::Iso8601 {

namespace {

constexpr std::int64_t secondsPerDay = 86400;
// 31 years of 365 days are 11315, plus the 8 leap days from 1972 to 2000.
constexpr std::int64_t unixDaysAtReferenceDate = 11323;  // 2001-01-01 counted from 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the end; January and February
    // therefore belong to the year before.
    year -= month <= 2;
    // Rounds down for negative years too, which plain integer division would not do.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
    // and so on.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 2001-01-01 the year is 2000, era 5, dayOfEra 306: 730485 + 306 - 719468 = 11323.
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    std::int64_t year;
    int month;
    int day;
};

constexpr Civil civilFromDays(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // 146096, in year 399 instead of 400.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month 0 is March. Day 306 of such a year gives index 10, which is January, and day 1.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return {yearOfEra + era * 400 + (month <= 2), month, day};
}

// `month` must be 1 to 12, since it indexes the table; callers test it earlier in the same
// condition.
constexpr int daysInMonth(std::int64_t year, int month)
{
    constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : lengths[month - 1];
}

// The decimal number in text[from, from + count), or -1 when a character is not an ASCII digit.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Days since the reference date of text[from, from + 10) as "YYYY-MM-DD".
std::optional<std::int64_t> dateAt(QStringView text, qsizetype from)
{
    if (text.size() < from + 10 || text[from + 4] != u'-' || text[from + 7] != u'-')
        return std::nullopt;
    const int year = digits(text, from, 4);
    const int month = digits(text, from + 5, 2);
    const int day = digits(text, from + 8, 2);
    // The lower bounds also reject the -1 that digits returns for a non-digit.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    return daysFromCivil(year, month, day) - unixDaysAtReferenceDate;
}

}  // namespace

std::optional<Date> parseInternetDateTime(QStringView text, bool fractionalSeconds)
{
    const auto days = dateAt(text, 0);
    // 20 is the shortest form, 19 characters up to the seconds and a "Z", so text[19] can be read
    // below.
    if (!days || text.size() < 20 || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    qsizetype at = 19;
    double fraction = 0;
    if (fractionalSeconds) {
        if (text[at] != u'.')
            return std::nullopt;
        const qsizetype start = ++at;
        double scale = 0.1;
        // Stops after nine digits; a tenth is then met where the zone should start and fails
        // there.
        while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && at - start < 9) {
            fraction += (text[at].unicode() - u'0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start)
            return std::nullopt;
    }
    if (at >= text.size())
        return std::nullopt;
    std::int64_t offset = 0;
    if (text[at] == u'Z') {
        ++at;
    } else if (text[at] == u'+' || text[at] == u'-') {
        // The exact length is checked first, so the offset's digits and colon are within the text.
        if (text.size() != at + 6 || text[at + 3] != u':')
            return std::nullopt;
        const int offsetHours = digits(text, at + 1, 2);
        const int offsetMinutes = digits(text, at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offset = (offsetHours * 3600 + offsetMinutes * 60) * (text[at] == u'-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != text.size())
        return std::nullopt;
    // An offset says how far local time is ahead of UTC, so it is subtracted: 12:00+02:00 is
    // 10:00Z.
    const std::int64_t seconds = *days * secondsPerDay + hour * 3600 + minute * 60 + second - offset;
    return Date(double(seconds) + fraction);
}

std::optional<Date> parseFullDate(QStringView text)
{
    if (text.size() != 10)
        return std::nullopt;
    const auto days = dateAt(text, 0);
    if (!days)
        return std::nullopt;
    return Date(double(*days * secondsPerDay));
}

std::optional<QString> text(Date date)
{
    const double seconds = std::floor(date.secondsSinceReferenceDate);
    // Beyond this the year has more than four digits anyway.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e12)
        return std::nullopt;
    // The range check above keeps this conversion within what an int64 holds.
    const auto whole = std::int64_t(seconds);
    // Rounds down before the reference date as well. For -1 the day is -1 and the second of the
    // day 86399, giving 2000-12-31T23:59:59Z.
    const std::int64_t dayOffset = whole >= 0 ? whole / secondsPerDay : -((-whole + secondsPerDay - 1) / secondsPerDay);
    const std::int64_t secondOfDay = whole - dayOffset * secondsPerDay;
    const Civil civil = civilFromDays(dayOffset + unixDaysAtReferenceDate);
    if (civil.year < 1 || civil.year > 9999)
        return std::nullopt;
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", int(civil.year), civil.month, civil.day,
                             int(secondOfDay / 3600), int(secondOfDay / 60 % 60), int(secondOfDay % 60));
}

std::optional<Date> parse(QStringView text)
{
    // The fixed length makes each index used below valid.
    if (text.size() != 20)
        return std::nullopt;
    const auto at = [&](qsizetype i, char16_t c) { return text[i].unicode() == c; };
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u'T') || !at(13, u':') || !at(16, u':') || !at(19, u'Z'))
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 || hour > 23
        || minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    const std::int64_t days = daysFromCivil(year, month, day) - unixDaysAtReferenceDate;
    return Date(double(days * secondsPerDay + hour * 3600 + minute * 60 + second));
}

}  // namespace pellora::Iso8601
