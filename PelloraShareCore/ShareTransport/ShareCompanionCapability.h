#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonFwd.h"

#include <QUuid>

namespace pellora {

// A Mac's declaration that it accepts share intakes.
struct ShareCompanionCapability {
    static constexpr qint64 intakeProtocolVersion = 1;  // the only version there is

    QUuid macID;
    qint64 protocolVersion = intakeProtocolVersion;
    Date publishedAt;

    bool supportsIntake() const { return protocolVersion == intakeProtocolVersion; }

    // {"macID", "protocolVersion" (integer), "publishedAt"}; all three required.
    JsonValue toJson() const;
    static ShareCompanionCapability fromJson(const JsonReader& in);

    friend bool operator==(const ShareCompanionCapability&, const ShareCompanionCapability&) = default;
};

}  // namespace pellora
