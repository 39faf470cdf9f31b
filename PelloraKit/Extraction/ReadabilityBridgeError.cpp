#include "PelloraKit/Extraction/ReadabilityBridgeError.h"

#include "platform/foundation/Json.h"

namespace pellora {

QString ReadabilityBridgeError::caseName() const
{
    return toRaw(case_);
}

QString ReadabilityBridgeError::debugDescription() const
{
    const QString quoted = QString::fromUtf8(Json::write(JsonValue(payload_.toStdString())));
    switch (case_) {
    case Case::invalidPayload: return QStringLiteral("invalidPayload(field: %1)").arg(quoted);
    case Case::javascriptError: return QStringLiteral("javascriptError(message: %1)").arg(quoted);
    case Case::invalidJSON: break;
    }
    return caseName();
}

}  // namespace pellora
