/*
 * Turns the exception that ended a run, together with the step it came from, into one reason out
 * of a fixed set, and converts the record that carries this reason to and from JSON. The
 * transport's errors are looked at first, then the engine's, and the stage decides what is left
 * over. The raw text of a reason is both its stored form and the end of its localization key, so
 * renaming one touches saved records and translations alike.
 */
#include "PelloraMac/Worker/CompanionFailureRecord.h"

#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "inference/summary/LocalSummaryFailure.h"
#include "platform/foundation/ExceptionMatch.h"
#include "platform/foundation/JsonCoding.h"

namespace pellora {

namespace {

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// the engine gains a case.
CompanionFailureRecord::Reason reasonOfEngine(LocalSummaryFailure::Case failure)
{
    using Reason = CompanionFailureRecord::Reason;
    switch (failure) {
    case LocalSummaryFailure::Case::modelUnavailable: return Reason::modelUnavailable;
    case LocalSummaryFailure::Case::emptyInput: return Reason::emptyInput;
    case LocalSummaryFailure::Case::invalidOutput: return Reason::invalidOutput;
    case LocalSummaryFailure::Case::generationFailed: return Reason::generationFailed;
    case LocalSummaryFailure::Case::busy: return Reason::busy;
    }
    return Reason::unknown;
}

}  // namespace

QString CompanionFailureRecord::localizationKey(Reason reason)
{
    return QStringLiteral("mac.companion.failure.") + toRaw(reason);
}

CompanionFailureRecord::Reason CompanionFailureRecord::reasonFor(const std::exception_ptr& error,
                                                                 CompanionWorkerStage stage)
{
    // A transport failure of another case, such as conflict, does not try the engine branch but
    // drops to the last line: cloudSave at upload, unknown at claim.
    if (const auto* failure = as<CompanionTransportFailure>(error)) {
        if (failure->errorCase() == CompanionTransportFailure::Case::accountUnavailable)
            return Reason::cloudAccount;
        if (failure->errorCase() == CompanionTransportFailure::Case::quotaExceeded)
            return Reason::cloudQuota;
    } else if (const auto* failure = as<LocalSummaryFailure>(error)) {
        // For example, busy during generation stays busy, while the same error at upload becomes
        // cloudSave.
        if (stage != CompanionWorkerStage::upload)
            return reasonOfEngine(failure->errorCase());
    }
    return stage == CompanionWorkerStage::upload ? Reason::cloudSave : Reason::unknown;
}

JsonValue CompanionFailureRecord::toJson() const
{
    return JsonObjectBuilder()
        .set("requestID", requestID)
        .set("reason", reason)
        .set("modelName", modelName)
        .set("occurredAt", occurredAt)
        .set("clientDeviceID", clientDeviceID)
        .build();
}

CompanionFailureRecord CompanionFailureRecord::fromJson(const JsonReader& in)
{
    return {
        .requestID = in.required<QUuid>("requestID"),
        .reason = in.required("reason", JsonDecode::raw([](const QString& raw) { return fromRaw<Reason>(raw); })),
        .modelName = in.required<QString>("modelName"),
        .occurredAt = in.required<Date>("occurredAt"),
        .clientDeviceID = in.optional<QUuid>("clientDeviceID"),
    };
}

}  // namespace pellora
