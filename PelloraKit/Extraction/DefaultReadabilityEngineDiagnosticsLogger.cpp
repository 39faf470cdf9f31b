/*
 * Writes one critical log line that names both errors when cleanup fails after an earlier failure.
 */
#include "PelloraKit/Extraction/DefaultReadabilityEngineDiagnosticsLogger.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Logging.h"

PELLORA_LOGGING_CATEGORY(lcReadabilityEngine, "ReadabilityEngine")

namespace pellora {

QString DefaultReadabilityEngineDiagnosticsLogger::message(std::exception_ptr primary, std::exception_ptr cleanup)
{
    // Both descriptions go in through one arg() call, so a "%2" inside the primary text is not
    // replaced.
    return QStringLiteral("Readability cleanup failed after primary failure. primary=%1 cleanup=%2")
        .arg(errorDescription(primary), errorDescription(cleanup));
}

void DefaultReadabilityEngineDiagnosticsLogger::logCleanupFailure(std::exception_ptr primary,
                                                                  std::exception_ptr cleanup)
{
    qCCritical(lcReadabilityEngine).noquote() << message(primary, cleanup);
}

}  // namespace pellora
