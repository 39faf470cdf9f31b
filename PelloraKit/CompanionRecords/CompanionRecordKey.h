#pragma once

#include <QString>
#include <QUuid>

namespace pellora {

// The keys of companion records: "control", or the kind's raw name, "-" and the identifier in
// upper-case text. CompanionRecord::recordKey() gives the key of a stored record from these.
namespace CompanionRecordKey {

QString control();
QString head(const QUuid& bookmarkID);
QString job(const QUuid& requestID);
QString result(const QUuid& requestID);
QString status(const QUuid& macID);

}  // namespace CompanionRecordKey

}  // namespace pellora
