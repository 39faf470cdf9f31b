#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// The lease a Mac holds on a job while it works on it.
struct CompanionClaim {
    QUuid requestID;
    QUuid attemptID;
    qint64 ownerGeneration = 0;

    JsonValue toJson() const;
    static CompanionClaim fromJson(const JsonReader& in);

    friend bool operator==(const CompanionClaim&, const CompanionClaim&) = default;
};

}  // namespace pellora
