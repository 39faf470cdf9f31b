#pragma once

#include "platform/foundation/Uuid.h"

#include <QString>
#include <QUuid>

namespace pellora {

// The keys by which the sync service fetches companion records: "control", or a kind's prefix and
// the identifier in upper-case text (what CompanionRecord::recordKey() gives for a stored record).
namespace CompanionRecordKey {

inline QString control()
{
    return QStringLiteral("control");
}
inline QString head(const QUuid& bookmarkID)
{
    return QStringLiteral("head-") + Uuid::text(bookmarkID);
}
inline QString job(const QUuid& requestID)
{
    return QStringLiteral("job-") + Uuid::text(requestID);
}
inline QString result(const QUuid& requestID)
{
    return QStringLiteral("result-") + Uuid::text(requestID);
}
inline QString status(const QUuid& macID)
{
    return QStringLiteral("status-") + Uuid::text(macID);
}

}  // namespace CompanionRecordKey

}  // namespace pellora
