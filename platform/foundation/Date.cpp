#include "platform/foundation/Date.h"

#include <QTimeZone>
#include <cmath>
#include <ctime>

namespace pellora {

Date Date::now()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return fromUnixTime(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
}

// Both directions round once, in whole milliseconds relative to 2001, so that a QDateTime survives
// the trip through Date unchanged.
constexpr qint64 unixOffsetMilliseconds = qint64(Date::unixOffset) * 1000;

Date Date::fromDateTime(const QDateTime& dateTime)
{
    return Date(double(dateTime.toMSecsSinceEpoch() - unixOffsetMilliseconds) / 1000.0);
}

QDateTime Date::toDateTime() const
{
    if (!(std::fabs(secondsSinceReferenceDate) < 9e15))  // not finite, or beyond milliseconds in 64 bits
        return {};
    return QDateTime::fromMSecsSinceEpoch(std::llround(secondsSinceReferenceDate * 1000.0) + unixOffsetMilliseconds,
                                          Qt::UTC);
}

}  // namespace pellora
