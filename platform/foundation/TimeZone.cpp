#include "platform/foundation/TimeZone.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unicode/ucal.h>
#include <vector>

namespace pellora {

namespace {

struct CalendarCloser {
    void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using Calendar = std::unique_ptr<UCalendar, CalendarCloser>;

// Opening a calendar loads and parses the zone's rules, far more than a computation with it costs,
// so each thread keeps one per zone it has used and sets it to the date of every call. Every use
// starts by setting the time, which clears what an earlier use set.
UCalendar* cachedCalendar(const QString& zone)
{
    struct Entry {
        QString zone;
        Calendar calendar;
    };
    constexpr std::size_t kZonesKept = 8;
    thread_local std::vector<Entry> entries;
    for (Entry& entry : entries) {
        if (entry.zone == zone)
            return entry.calendar.get();
    }
    UErrorCode status = U_ZERO_ERROR;
    Calendar calendar(ucal_open(reinterpret_cast<const UChar*>(zone.utf16()), static_cast<int32_t>(zone.size()),
                                "en_US_POSIX", UCAL_GREGORIAN, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucal_setAttribute(calendar.get(), UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_NEXT_VALID);
    if (entries.size() == kZonesKept)
        entries.erase(entries.begin());
    entries.push_back(Entry{zone, std::move(calendar)});
    return entries.back().calendar.get();
}

// The thread's Gregorian calendar in `zone` set to `date`; null when the date is out of ICU's range.
// Valid until the next call on this thread.
UCalendar* calendarAt(const QString& zone, Date date)
{
    const double milliseconds = date.unixTime() * 1000.0;
    if (!std::isfinite(milliseconds))
        return nullptr;
    UCalendar* calendar = cachedCalendar(zone);
    if (!calendar)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(calendar, std::floor(milliseconds), &status);
    if (U_FAILURE(status))
        return nullptr;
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
    const QString name = QStringLiteral("TZ");
    return systemWith(environment.contains(name) ? std::optional<QString>(environment.value(name)) : std::nullopt);
}

TimeZone TimeZone::system()
{
    return systemWith(qEnvironmentVariableIsSet("TZ") ? std::optional<QString>(qEnvironmentVariable("TZ"))
                                                      : std::nullopt);
}

TimeZone TimeZone::systemWith(std::optional<QString> tzVariable)
{
    if (tzVariable) {
        QString tz = std::move(*tzVariable);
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
    UCalendar* const calendar = calendarAt(identifier_, date);
    if (!calendar)
        return 0;
    return (field(calendar, UCAL_ZONE_OFFSET) + field(calendar, UCAL_DST_OFFSET)) / 1000;
}

GregorianComponents TimeZone::components(Date date) const
{
    UCalendar* const calendar = calendarAt(identifier_, date);
    if (!calendar)
        return {};
    return GregorianComponents{field(calendar, UCAL_YEAR),   field(calendar, UCAL_MONTH) + 1,
                               field(calendar, UCAL_DATE),   field(calendar, UCAL_HOUR_OF_DAY),
                               field(calendar, UCAL_MINUTE), field(calendar, UCAL_SECOND)};
}

std::optional<Date> TimeZone::startOfDay(Date date) const
{
    UCalendar* const calendar = calendarAt(identifier_, date);
    if (!calendar)
        return std::nullopt;
    for (const UCalendarDateFields which : {UCAL_HOUR_OF_DAY, UCAL_MINUTE, UCAL_SECOND, UCAL_MILLISECOND})
        ucal_set(calendar, which, 0);
    return dateOf(calendar);
}

std::optional<Date> TimeZone::addingDays(Date date, int days) const
{
    UCalendar* const calendar = calendarAt(identifier_, date);
    if (!calendar)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    ucal_add(calendar, UCAL_DATE, days, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    const std::optional<Date> day = dateOf(calendar);
    // The calendar keeps whole milliseconds; carry the rest over.
    const double milliseconds = date.unixTime() * 1000.0;
    return day ? std::optional(day->addingSeconds((milliseconds - std::floor(milliseconds)) / 1000.0)) : std::nullopt;
}

QString TimeZone::dayKey(Date date) const
{
    const GregorianComponents c = components(date);
    // A first save writes an event, and so a key, for every bookmark: the digits of the common
    // range are written directly, at a tenth of what formatting them costs.
    if (c.year >= 0 && c.year <= 9999 && c.month >= 0 && c.month <= 99 && c.day >= 0 && c.day <= 99) {
        QString key(10, Qt::Uninitialized);
        QChar* out = key.data();
        const auto digits = [&out](int value, int count) {
            for (int place = count - 1; place >= 0; --place, value /= 10)
                out[place] = QChar(u'0' + value % 10);
            out += count;
        };
        digits(c.year, 4);
        *out++ = u'-';
        digits(c.month, 2);
        *out++ = u'-';
        digits(c.day, 2);
        return key;
    }
    // std::snprintf formats the same as QString::asprintf at a fraction of its cost.
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
    return QString::fromLatin1(text, std::clamp(length, 0, static_cast<int>(sizeof text) - 1));
}

}  // namespace pellora
