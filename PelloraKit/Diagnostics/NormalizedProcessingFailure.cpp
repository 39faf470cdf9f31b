/*
 * Fingerprints a normalised failure and reads and writes it as JSON. canonicalPayload picks out
 * the fields that count, canonicalString joins them and fingerprint hashes the result; fromJson
 * runs the same path again to verify the stored fingerprint. The first trigger and the extraction
 * policy version stay outside the payload, so failures differing only in those share a
 * fingerprint.
 */
#include "PelloraKit/Diagnostics/NormalizedProcessingFailure.h"

#include "PelloraKit/Diagnostics/ProcessingFailureNormalizer.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Sha256.h"

namespace pellora {

QString ProcessingFailureCanonicalPayload::canonicalString() const
{
    // The order is part of the hash. Moving, adding or dropping an element changes the
    // fingerprints, and failures already stored would then fail the comparison in fromJson.
    const QStringList elements{
        QString::number(schemaVersion),
        failedPhase,
        operation,
        failureType,
        failureCase,
        httpStatusClass,
        extractionQuality,
        processingProfile,
        ladderSignature,
        inputOrigin,
        captureDisposition,
        processingSource,
        captureTextSize,
        captureBlockCount,
        QString::number(captureFeatures),
        summarizationInputSize,
    };
    // The separator keeps neighbouring fields apart: "ab" and "c" do not join to the same text as
    // "a" and "bc".
    return elements.join(QChar(0x1F));
}

QString ProcessingFailureCanonicalPayload::fingerprint() const
{
    return Sha256::hexString(canonicalString().toUtf8());
}

ProcessingFailureCanonicalPayload NormalizedProcessingFailure::canonicalPayload() const
{
    // Filled by position, in the declaration order of the payload, where the ladder signature is
    // last and not ninth. Most neighbours are strings, so a swapped pair would compile and only
    // show as a wrong fingerprint.
    return {failedPhase,        operation,
            failureType,        failureCase,
            httpStatusClass,    extractionQuality,
            processingProfile,  inputOrigin,
            captureDisposition, processingSource,
            captureTextSize,    captureBlockCount,
            captureFeatures,    summarizationInputSize,
            ladderSignature};
}

NormalizedProcessingFailure NormalizedProcessingFailure::fromJson(const JsonReader& in)
{
    NormalizedProcessingFailure value{
        .fingerprint = in.required<QString>("fingerprint"),
        .failedPhase = in.required<QString>("failedPhase"),
        .operation = in.required<QString>("operation"),
        .failureType = in.required<QString>("failureType"),
        .failureCase = in.required<QString>("failureCase"),
        .httpStatusClass = in.required<QString>("httpStatusClass"),
        .extractionQuality = in.required<QString>("extractionQuality"),
        .processingProfile = in.required<QString>("processingProfile"),
        .inputOrigin = in.required<QString>("inputOrigin"),
        .captureDisposition = in.required<QString>("captureDisposition"),
        .processingSource = in.required<QString>("processingSource"),
        .captureTextSize = in.required<QString>("captureTextSize"),
        .captureBlockCount = in.required<QString>("captureBlockCount"),
        .captureFeatures = in.required<qint64>("captureFeatures"),
        .summarizationInputSize = in.required<QString>("summarizationInputSize"),
        .ladderSignature = in.required<QString>("ladderSignature"),
        .firstSeenTrigger = in.required<QString>("firstSeenTrigger"),
        .extractionPolicyVersion = in.optional<qint64>("extractionPolicyVersion"),
    };
    // An absent version is accepted, as are 0 to 7; 8 or -1 fails the read.
    const bool policyAllowed = !value.extractionPolicyVersion
        || (*value.extractionPolicyVersion >= 0 && *value.extractionPolicyVersion <= 7);
    if (!value.hasAllowedValues() || !ProcessingFailureNormalizer::isValidFingerprint(value.fingerprint)
        || !policyAllowed)
        in.failDataCorrupted(QStringLiteral("Invalid normalized processing failure"));
    // Comes after the vocabulary check, so a value outside it is reported as such and not as a
    // mismatch. A stored field changed to another allowed value is caught here.
    if (value.canonicalPayload().fingerprint() != value.fingerprint)
        in.failDataCorrupted(QStringLiteral("Fingerprint does not match canonical processing failure"));
    return value;
}

JsonValue NormalizedProcessingFailure::toJson() const
{
    // The fingerprint is written as held, not computed again, so a field changed without renewing
    // it gives JSON that fromJson rejects.
    return JsonObjectBuilder()
        .set("fingerprint", fingerprint)
        .set("failedPhase", failedPhase)
        .set("operation", operation)
        .set("failureType", failureType)
        .set("failureCase", failureCase)
        .set("httpStatusClass", httpStatusClass)
        .set("extractionQuality", extractionQuality)
        .set("processingProfile", processingProfile)
        .set("inputOrigin", inputOrigin)
        .set("captureDisposition", captureDisposition)
        .set("processingSource", processingSource)
        .set("captureTextSize", captureTextSize)
        .set("captureBlockCount", captureBlockCount)
        .set("captureFeatures", captureFeatures)
        .set("summarizationInputSize", summarizationInputSize)
        .set("ladderSignature", ladderSignature)
        .set("firstSeenTrigger", firstSeenTrigger)
        .set("extractionPolicyVersion", extractionPolicyVersion)
        .build();
}

}  // namespace pellora
