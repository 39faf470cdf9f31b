#include "PelloraMac/Worker/CompanionWorkerDiagnostics.h"

#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/Logging.h"

namespace pellora {

namespace {

QString kindOf(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const LocalSummaryFailure& failure) {
        return failure.caseName();
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (const CompanionWorkerDiagnostics::NoCategoriesAvailable&) {
        return QStringLiteral("categoriesUnavailable");
    } catch (const CompanionTransportFailure& failure) {
        switch (failure.errorCase()) {
        case CompanionTransportFailure::Case::retryAfter:
        case CompanionTransportFailure::Case::conflict:
        case CompanionTransportFailure::Case::accountUnavailable:
        case CompanionTransportFailure::Case::quotaExceeded: return failure.caseName();
        default: return QStringLiteral("unknown");
        }
    } catch (const CompanionTransitionFailure&) {
        return QStringLiteral("transitionRejected");
    } catch (const CompanionStoreFailure&) {
        return QStringLiteral("storageFailure");
    } catch (...) {}
    return QStringLiteral("unknown");
}

}  // namespace

CompanionWorkerDiagnostics CompanionWorkerDiagnostics::standard()
{
    return {std::make_shared<NoopProcessingDiagnosticsRecorder>(), &Logging::category(QStringLiteral("Companion"))};
}

TechnicalFailure CompanionWorkerDiagnostics::failure(const std::exception_ptr& error, CompanionWorkerStage stage)
{
    return {QStringLiteral("CompanionWorkerFailure"), toRaw(stage) + QLatin1Char('_') + kindOf(error), std::nullopt};
}

}  // namespace pellora
