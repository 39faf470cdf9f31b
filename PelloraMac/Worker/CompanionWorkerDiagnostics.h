#pragma once

#include "PelloraKit/Diagnostics/ProcessingDiagnosticsRecording.h"
#include "PelloraKit/Diagnostics/TechnicalFailure.h"
#include "PelloraMac/Worker/CompanionWorkerStage.h"
#include "platform/foundation/Error.h"

#include <QLoggingCategory>
#include <exception>
#include <memory>

namespace pellora {

// Where the companion worker reports: the processing recorder and its log category. The worker
// starts with a recorder that drops everything; the composition root hands in the real one.
struct CompanionWorkerDiagnostics {
    // A job whose input offers no valid category list: nothing to classify into.
    class NoCategoriesAvailable final : public Error {
    public:
        QString typeName() const override { return QStringLiteral("NoCategoriesAvailable"); }
        QString caseName() const override { return {}; }
    };

    std::shared_ptr<ProcessingDiagnosticsRecording> recorder;
    const QLoggingCategory* logger;

    // A do-nothing recorder and the "Companion" category.
    static CompanionWorkerDiagnostics standard();

    // Type name "CompanionWorkerFailure", no detail, case "<stage>_<kind>", where the kind is the
    // engine failure's case, "cancelled", "categoriesUnavailable", the transport's "retryAfter",
    // "conflict", "accountUnavailable" or "quotaExceeded", "transitionRejected" for any transition
    // failure, "storageFailure" for any store failure, and "unknown" for everything else.
    static TechnicalFailure failure(const std::exception_ptr& error, CompanionWorkerStage stage);
};

}  // namespace pellora
