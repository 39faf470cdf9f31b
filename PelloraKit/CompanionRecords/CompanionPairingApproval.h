#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// The phone's approval of one Mac for one owner generation of its control record.
struct CompanionPairingApproval {
    QUuid macID;
    qint64 ownerGeneration = 0;
    QUuid operationID;

    JsonValue toJson() const;
    static CompanionPairingApproval fromJson(const JsonReader& in);

    friend bool operator==(const CompanionPairingApproval&, const CompanionPairingApproval&) = default;
};

}  // namespace pellora
