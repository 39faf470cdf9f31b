#pragma once

#include "platform/foundation/JsonFwd.h"

#include <QString>
#include <optional>

namespace pellora {

// The fifteen fingerprinted fields of a normalised failure.
struct ProcessingFailureCanonicalPayload {
    static constexpr qint64 schemaVersion = 1;

    QString failedPhase{};
    QString operation{};
    QString failureType{};
    QString failureCase{};
    QString httpStatusClass{};
    QString extractionQuality{};
    QString processingProfile{};
    QString inputOrigin{};
    QString captureDisposition{};
    QString processingSource{};
    QString captureTextSize{};
    QString captureBlockCount{};
    qint64 captureFeatures = 0;
    QString summarizationInputSize{};
    QString ladderSignature{};

    // Sixteen elements joined by U+001F: the schema version, then the fields with the ladder
    // signature ninth (right after the processing profile).
    QString canonicalString() const;
    // Lower-case hexadecimal SHA-256 of the canonical string's UTF-8 bytes.
    QString fingerprint() const;
    friend bool operator==(const ProcessingFailureCanonicalPayload&, const ProcessingFailureCanonicalPayload&)
        = default;
};

// A failed attempt in closed-vocabulary terms, with its fingerprint; no article text, URL or
// error message in it.
struct NormalizedProcessingFailure {
    QString fingerprint{};
    QString failedPhase{};
    QString operation{};
    QString failureType{};
    QString failureCase{};
    QString httpStatusClass{};
    QString extractionQuality{};
    QString processingProfile{};
    QString inputOrigin{};
    QString captureDisposition{};
    QString processingSource{};
    QString captureTextSize{};
    QString captureBlockCount{};
    qint64 captureFeatures = 0;
    QString summarizationInputSize{};
    QString ladderSignature{};
    QString firstSeenTrigger{};
    std::optional<qint64> extractionPolicyVersion{};

    ProcessingFailureCanonicalPayload canonicalPayload() const;
    // Every field within its allowed values (the fingerprint's form not included).
    bool hasAllowedValues() const;

    // Validating: a value outside the vocabulary fails with "Invalid normalized processing
    // failure", a fingerprint that is not the payload's with "Fingerprint does not match canonical
    // processing failure" (both dataCorrupted).
    static NormalizedProcessingFailure fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const NormalizedProcessingFailure&, const NormalizedProcessingFailure&) = default;
};

}  // namespace pellora
