#pragma once

#include <QDateTime>
#include <compare>

namespace pellora {

// A point in time: seconds since 2001-01-01T00:00:00Z as a double. Stored and compared exactly.
struct Date {
    double secondsSinceReferenceDate = 0;

    static constexpr double unixOffset = 978307200.0;  // seconds from 1970 to 2001

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSinceReferenceDate(seconds) {}

    static Date now();
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }
    static constexpr Date fromUnixTime(double seconds) { return Date(seconds - unixOffset); }
    static Date fromDateTime(const QDateTime& dateTime);

    constexpr double unixTime() const { return secondsSinceReferenceDate + unixOffset; }
    QDateTime toDateTime() const;  // UTC, to the nearest millisecond (QDateTime's precision); invalid when out of range

    constexpr Date addingSeconds(double seconds) const { return Date(secondsSinceReferenceDate + seconds); }
    constexpr double secondsSince(Date other) const
    {
        return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
    }

    friend constexpr bool operator==(Date a, Date b)
    {
        return a.secondsSinceReferenceDate == b.secondsSinceReferenceDate;
    }
    friend constexpr auto operator<=>(Date a, Date b)
    {
        return a.secondsSinceReferenceDate <=> b.secondsSinceReferenceDate;
    }
};

}  // namespace pellora
