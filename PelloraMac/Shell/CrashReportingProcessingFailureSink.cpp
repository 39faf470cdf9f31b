/*
 * Turns a normalised processing failure into an error identity (domain and code) plus a flat map
 * of text details, and passes both to the recording closure. The identity is built only from the
 * phase, type and case, so failures that differ in other details share it; those details travel in
 * the map.
 */
#include "PelloraMac/Shell/CrashReportingProcessingFailureSink.h"

#include "BuildInfo.h"

namespace pellora {

CrashReportingProcessingFailureSink::CrashReportingProcessingFailureSink(IsCollectionEnabled isCollectionEnabled,
                                                                         std::optional<RecordError> recordError)
    : isCollectionEnabled_(std::move(isCollectionEnabled)), recordError_(std::move(recordError))
{}

bool CrashReportingProcessingFailureSink::submit(const NormalizedProcessingFailure& failure)
{
    // Collection is asked about on every submit, so a changed setting applies to the next failure.
    // The last two tests differ: the optional may be absent, or hold an empty std::function, which
    // would throw when called.
    if (!isCollectionEnabled_ || !isCollectionEnabled_() || !recordError_ || !*recordError_)
        return false;
    (*recordError_)(error(failure), userInfo(failure));
    // True means the closure was called; it says nothing about delivery.
    return true;
}

ProcessingFailureCrashError CrashReportingProcessingFailureSink::error(const NormalizedProcessingFailure& failure)
{
    // For phase fetching, type http and case timeout the text after the prefix reads
    // ".processing-failure.schema-1.phase-fetching.type-http.case-timeout". The schema number is
    // repeated in userInfo as diagnostics_schema, so the two must change together.
    const QStringList parts{
        QLatin1String(BuildInfo::identifierPrefix) + QStringLiteral(".processing-failure"),
        QStringLiteral("schema-1"),
        QStringLiteral("phase-") + failure.failedPhase,
        QStringLiteral("type-") + failure.failureType,
        QStringLiteral("case-") + failure.failureCase,
    };
    // A phase other than the three below keeps code 0 and can still be told apart by the domain.
    qint64 code = 0;
    if (failure.failedPhase == QLatin1String("fetching"))
        code = 1;
    else if (failure.failedPhase == QLatin1String("analyzing"))
        code = 2;
    else if (failure.failedPhase == QLatin1String("summarizing"))
        code = 3;
    return {parts.join(QLatin1Char('.')), code};
}

QMap<QString, QString> CrashReportingProcessingFailureSink::userInfo(const NormalizedProcessingFailure& failure)
{
    // Every key is present in every report: numbers are written as text, and a missing policy
    // version becomes "none" instead of dropping its entry.
    return {
        {QStringLiteral("diagnostics_schema"), QStringLiteral("1")},
        {QStringLiteral("failure_fingerprint"), failure.fingerprint},
        {QStringLiteral("failed_phase"), failure.failedPhase},
        {QStringLiteral("operation"), failure.operation},
        {QStringLiteral("failure_type"), failure.failureType},
        {QStringLiteral("failure_case"), failure.failureCase},
        {QStringLiteral("http_status_class"), failure.httpStatusClass},
        {QStringLiteral("extraction_quality"), failure.extractionQuality},
        {QStringLiteral("processing_profile"), failure.processingProfile},
        {QStringLiteral("input_origin"), failure.inputOrigin},
        {QStringLiteral("capture_disposition"), failure.captureDisposition},
        {QStringLiteral("processing_source"), failure.processingSource},
        {QStringLiteral("capture_text_size"), failure.captureTextSize},
        {QStringLiteral("capture_block_count"), failure.captureBlockCount},
        {QStringLiteral("capture_features"), QString::number(failure.captureFeatures)},
        {QStringLiteral("summarization_input_size"), failure.summarizationInputSize},
        {QStringLiteral("ladder_signature"), failure.ladderSignature},
        {QStringLiteral("first_seen_trigger"), failure.firstSeenTrigger},
        {QStringLiteral("extraction_policy_version"),
         failure.extractionPolicyVersion ? QString::number(*failure.extractionPolicyVersion) : QStringLiteral("none")},
    };
}

}  // namespace pellora
