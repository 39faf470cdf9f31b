#include "PelloraKit/Extraction/DefaultReadabilityEngineDiagnosticsLogger.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Logging.h"

PELLORA_LOGGING_CATEGORY(lcReadabilityEngine, "ReadabilityEngine")

namespace pellora {

namespace {

QString describe(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("none");
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.debugDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

QString DefaultReadabilityEngineDiagnosticsLogger::message(std::exception_ptr primary, std::exception_ptr cleanup)
{
    return QStringLiteral("Readability cleanup failed after primary failure. primary=%1 cleanup=%2")
        .arg(describe(primary), describe(cleanup));
}

void DefaultReadabilityEngineDiagnosticsLogger::logCleanupFailure(std::exception_ptr primary,
                                                                  std::exception_ptr cleanup)
{
    qCCritical(lcReadabilityEngine).noquote() << message(primary, cleanup);
}

}  // namespace pellora
