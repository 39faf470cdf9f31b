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

Date Date::fromDateTime(const QDateTime& dateTime)
{
    return fromUnixTime(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Date::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(unixTime() * 1000.0)), Qt::UTC);
}

}  // namespace pellora
