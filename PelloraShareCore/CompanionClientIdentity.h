#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <QUuid>

namespace pellora {

// One companion device: its identifier and the name it shows.
struct CompanionClientIdentity {
    QUuid id;
    QString displayName;

    JsonValue toJson() const;
    static CompanionClientIdentity fromJson(const JsonReader& in);

    friend bool operator==(const CompanionClientIdentity& a, const CompanionClientIdentity& b);
};

}  // namespace pellora
