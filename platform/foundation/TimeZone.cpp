#include "platform/foundation/TimeZone.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <memory>
#include <unicode/ucal.h>

namespace pellora {

namespace {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using Calendar = std::unique_ptr<UCalendar, CalendarCloser>;

// A Gregorian calendar in `zone` set to `date`; null when the date is out of ICU's range.
Calendar calendarAt(const QString& zone, Date date)
{
    const double milliseconds = date.unixTime() * 1000.0;
    if (!std::isfinite(milliseconds))
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    Calendar calendar(ucal_open(reinterpret_cast<const UChar*>(zone.utf16()), static_cast<int32_t>(zone.size()),
                                "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucal_setMillis(calendar.get(), std::floor(milliseconds), &status);
    if (U_FAILURE(status))
        return nullptr;
    ucal_setAttribute(calendar.get(), UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_NEXT_VALID);
    return calendar;
}

std::optional<Date> dateOf(UCalendar* calendar)
{
    UErrorCode status = U_ZERO_ERROR;
    const UDate milliseconds = ucal_getMillis(calendar, &status);
    if (U_FAILURE(status) || !std::isfinite(milliseconds))
        return std::nullopt;
    return Date::fromUnixTime(milliseconds / 1000.0);
}

int field(UCalendar* calendar, UCalendarDateFields which)
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t value = ucal_get(calendar, which, &status);
    return U_SUCCESS(status) ? value : 0;
}

// The zone name in a path such as /usr/share/zoneinfo/Europe/Paris.
QString zoneOfPath(const QString& path)
{
    const qsizetype at = path.indexOf(QLatin1String("zoneinfo/"));
    return at < 0 ? QString() : path.mid(at + 9);
}

}  // namespace

std::optional<TimeZone> TimeZone::fromIdentifier(const QString& identifier)
{
    if (identifier.isEmpty() || identifier.size() > 100)
        return std::nullopt;
    UChar canonical[128];
    UBool isSystemId = false;
    UErrorCode status = U_ZERO_ERROR;
    ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(identifier.utf16()),
                                static_cast<int32_t>(identifier.size()), canonical, 128, &isSystemId, &status);
    if (U_FAILURE(status) || !isSystemId)
        return std::nullopt;
    return TimeZone(identifier);
}

TimeZone TimeZone::utc()
{
    return TimeZone(QStringLiteral("UTC"));
}

TimeZone TimeZone::system(const QProcessEnvironment& environment)
{
    if (environment.contains(QStringLiteral("TZ"))) {
        QString tz = environment.value(QStringLiteral("TZ"));
        if (tz.startsWith(QLatin1Char(':')))
            tz.remove(0, 1);
        if (tz.isEmpty())
            return utc();
        if (const auto zone = fromIdentifier(tz.startsWith(QLatin1Char('/')) ? zoneOfPath(tz) : tz))
            return *zone;
        return utc();
    }
    if (const auto zone = fromIdentifier(zoneOfPath(QFileInfo(QStringLiteral("/etc/localtime")).symLinkTarget())))
        return *zone;
    QFile file(QStringLiteral("/etc/timezone"));
    if (file.open(QIODevice::ReadOnly)) {
        if (const auto zone = fromIdentifier(QString::fromLatin1(file.readLine(128)).trimmed()))
            return *zone;
    }
    return utc();
}

int TimeZone::secondsFromUtc(Date date) const
{
    const Calendar calendar = calendarAt(identifier_, date);
    if (!calendar)
        return 0;
    return (field(calendar.get(), UCAL_ZONE_OFFSET) + field(calendar.get(), UCAL_DST_OFFSET)) / 1000;
}

GregorianComponents TimeZone::components(Date date) const
{
    const Calendar calendar = calendarAt(identifier_, date);
    if (!calendar)
        return {};
    return GregorianComponents{field(calendar.get(), UCAL_YEAR),   field(calendar.get(), UCAL_MONTH) + 1,
                               field(calendar.get(), UCAL_DATE),   field(calendar.get(), UCAL_HOUR_OF_DAY),
                               field(calendar.get(), UCAL_MINUTE), field(calendar.get(), UCAL_SECOND)};
}

std::optional<Date> TimeZone::startOfDay(Date date) const
{
    const Calendar calendar = calendarAt(identifier_, date);
    if (!calendar)
        return std::nullopt;
    for (const UCalendarDateFields which : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
        ucal_set(calendar.get(), which, 0);
    return dateOf(calendar.get());
}

std::optional<Date> TimeZone::addingDays(Date date, int days) const
{
    const Calendar calendar = calendarAt(identifier_, date);
    if (!calendar)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ucal_add(calendar.get(), UCAL_DATE, days, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const std::optional<Date> day = dateOf(calendar.get());
    // The calendar keeps whole milliseconds; carry the rest over.
    const double milliseconds = date.unixTime() * 1000.0;
    return day ? std::optional(day->addingSeconds((milliseconds - std::floor(milliseconds)) / 1000.0)) : std::nullopt;
}

QString TimeZone::dayKey(Date date) const
{
    const GregorianComponents c = components(date);
    return QString::asprintf("%04d-%02d-%02d", c.year, c.month, c.day);
}

}  // namespace pellora
