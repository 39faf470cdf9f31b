/*
 * Writes the error as its case with the payload as a JSON string, so quotes and line breaks in a
 * message appear escaped; invalidJSON shows only its name.
 */
#include "PelloraKit/Extraction/ReadabilityBridgeError.h"

#include "platform/foundation/Json.h"

namespace pellora {

QString ReadabilityBridgeError::debugDescription() const
{
    const QString quoted = QString::fromUtf8(Json::write(JsonValue(payload_.toStdString())));
    switch (errorCase()) {
    case Case::invalidPayload: return QStringLiteral("invalidPayload(field: %1)").arg(quoted);
    case Case::javascriptError: return QStringLiteral("javascriptError(message: %1)").arg(quoted);
    case Case::invalidJSON: break;
    }
    return caseName();
}

}  // namespace pellora
