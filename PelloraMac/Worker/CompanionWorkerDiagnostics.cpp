/*
 * Turns an exception caught by the worker into a short technical failure for diagnostics. The
 * caller names the stage, kindOf sorts the error into a small set of words, and failure joins the
 * two.
 */
#include "PelloraMac/Worker/CompanionWorkerDiagnostics.h"

#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/Logging.h"

namespace pellora {

namespace {

// The tests run from top to bottom and the first match decides. A summary failure passes its own
// case name through, so a case added there reaches diagnostics with no change here.
QString kindOf(const std::exception_ptr& error)
{
    if (const auto* failure = as<LocalSummaryFailure>(error))
        return failure->caseName();
    if (holds<CancellationError>(error))
        return QStringLiteral("cancelled");
    if (holds<CompanionWorkerDiagnostics::NoCategoriesAvailable>(error))
        return QStringLiteral("categoriesUnavailable");
    if (const auto* failure = as<CompanionTransportFailure>(error)) {
        switch (failure->errorCase()) {
        case CompanionTransportFailure::Case::retryAfter:
        case CompanionTransportFailure::Case::conflict:
        case CompanionTransportFailure::Case::accountUnavailable:
        case CompanionTransportFailure::Case::quotaExceeded: return failure->caseName();
        // Transport cases outside the four listed share one word, so a new one must be added above
        // to be told apart.
        default: return QStringLiteral("unknown");
        }
    }
    if (holds<CompanionTransitionFailure>(error))
        return QStringLiteral("transitionRejected");
    if (holds<CompanionStoreFailure>(error))
        return QStringLiteral("storageFailure");
    return QStringLiteral("unknown");
}

}  // namespace

CompanionWorkerDiagnostics CompanionWorkerDiagnostics::standard()
{
    // The logger is a plain pointer to a category this struct does not own.
    return {std::make_shared<NoopProcessingDiagnosticsRecorder>(), &Logging::category(QStringLiteral("Companion"))};
}

TechnicalFailure CompanionWorkerDiagnostics::failure(const std::exception_ptr& error, CompanionWorkerStage stage)
{
    // A transport quotaExceeded during upload gives "upload_quotaExceeded"; a cancellation during
    // claim gives "claim_cancelled".
    return {QStringLiteral("CompanionWorkerFailure"), toRaw(stage) + QLatin1Char('_') + kindOf(error), std::nullopt};
}

}  // namespace pellora
