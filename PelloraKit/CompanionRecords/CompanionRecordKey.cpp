/*
 * Builds the text keys of companion records from the kind's raw name and an identifier. The names
 * come from CompanionRecord::Kind, so renaming a kind there changes the keys too.
 */
#include "PelloraKit/CompanionRecords/CompanionRecordKey.h"

#include "PelloraKit/CompanionRecords/CompanionRecord.h"
#include "platform/foundation/Uuid.h"

namespace pellora::CompanionRecordKey {

namespace {

using Kind = CompanionRecord::Kind;

QString keyed(Kind kind, const QUuid& id)
{
    return toRaw(kind) + QLatin1Char('-') + Uuid::text(id);
}

}  // namespace

// Without an identifier, there is just one possible control key.
QString control()
{
    return toRaw(Kind::control);
}

QString head(const QUuid& bookmarkID)
{
    return keyed(Kind::head, bookmarkID);
}

QString job(const QUuid& requestID)
{
    return keyed(Kind::job, requestID);
}

QString result(const QUuid& requestID)
{
    return keyed(Kind::result, requestID);
}

QString status(const QUuid& macID)
{
    return keyed(Kind::status, macID);
}

}  // namespace pellora::CompanionRecordKey
