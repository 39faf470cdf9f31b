#pragma once

#include "platform/foundation/Date.h"

#include <QProcessEnvironment>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace pellora {

// Year, month and day (and time of day) of a point in time in the Gregorian calendar, as ICU
// reckons it (Julian before 1582-10-15). Zero where a component
// cannot be computed (a date that is not finite or far out of range).
struct GregorianComponents {
    int year = 0;  // year of the era: 1 BC is year 1 of the earlier era
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const GregorianComponents&, const GregorianComponents&) = default;
};

// An IANA time zone ("Europe/Paris", "Asia/Tokyo", "UTC").
class TimeZone {
public:
    // Absent for an identifier the time-zone data does not know.
    static std::optional<TimeZone> fromIdentifier(const QString& identifier);
    static TimeZone utc();
    // The zone of TZ (a name, or a path into a zoneinfo directory; empty means UTC), else the
    // system's (/etc/localtime, /etc/timezone), else UTC.
    static TimeZone system(const QProcessEnvironment& environment);
    // The same for this process's environment, reading TZ alone rather than a copy of it all.
    static TimeZone system();

    const QString& identifier() const { return identifier_; }
    QTimeZone toQTimeZone() const { return QTimeZone(identifier_.toLatin1()); }

    // Offset from UTC at `date`, daylight saving included; 0 when it cannot be computed.
    int secondsFromUtc(Date date) const;
    GregorianComponents components(Date date) const;
    // "%04d-%02d-%02d" of the components: the day a point in time falls on in this zone.
    QString dayKey(Date date) const;

    // The first moment of the calendar day `date` falls on: midnight, or the first existing time
    // of the day when a clock change skips midnight. Absent when the date is out of range.
    std::optional<Date> startOfDay(Date date) const;
    // The same wall time `days` calendar days later (earlier when negative), not days × 24 hours;
    // a wall time the clock change skips gives the next existing time. Absent when out of range.
    std::optional<Date> addingDays(Date date, int days) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.identifier_ == b.identifier_; }

private:
    explicit TimeZone(QString identifier) : identifier_(std::move(identifier)) {}
    // system() for TZ's value, absent when TZ is not set.
    static TimeZone systemWith(std::optional<QString> tzVariable);
    QString identifier_;
};

}  // namespace pellora
