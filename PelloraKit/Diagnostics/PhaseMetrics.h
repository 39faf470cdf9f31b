#pragma once

#include "PelloraKit/Diagnostics/AIProcessingOperation.h"
#include "PelloraKit/Diagnostics/ExtractionQuality.h"
#include "PelloraKit/Diagnostics/LadderAttempt.h"
#include "PelloraKit/Library/ContentProcessingProfile.h"

#include <optional>
#include <variant>
#include <vector>

namespace pellora {

// Measurements of a page fetch; every field may be missing.
struct FetchMetrics {
    std::optional<QString> finalURL{};
    std::optional<qint64> httpStatus{};
    std::optional<QString> mimeType{};
    std::optional<qint64> receivedBytes{};
    std::optional<qint64> redirectCount{};

    static FetchMetrics fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const FetchMetrics&, const FetchMetrics&) = default;
};

// Measurements of a text extraction; every field may be missing.
struct ExtractionMetrics {
    std::optional<qint64> htmlCharacters{};
    std::optional<bool> readabilityReturnedResult{};
    std::optional<qint64> textContentCharacters{};
    std::optional<qint64> textBlockCount{};
    std::optional<bool> textBlocksTruncated{};
    std::optional<qint64> substantiveTextBlockCount{};
    std::optional<qint64> substantiveTextBlockCharacters{};
    std::optional<qint64> longestTextBlockCharacters{};
    std::optional<ExtractionQuality> quality{};
    // Read leniently: a profile this version does not know reads as absent.
    std::optional<ContentProcessingProfile> processingProfile{};
    std::optional<qint64> excerptCharacters{};
    std::optional<bool> hasTitle{};
    std::optional<bool> hasDescription{};
    std::optional<bool> hasImage{};

    static ExtractionMetrics fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const ExtractionMetrics&, const ExtractionMetrics&) = default;
};

// Measurements of a summarizing phase.
struct SummarizationMetrics {
    // Read leniently: an operation this version does not know reads as absent.
    std::optional<AIProcessingOperation> operation{};
    std::optional<qint64> inputCharacters{};
    std::vector<LadderAttempt> attempts{};  // a missing key reads as empty

    static SummarizationMetrics fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const SummarizationMetrics&, const SummarizationMetrics&) = default;
};

// The measurements of one phase: exactly one of the three kinds.
// JSON: {"fetch"|"extraction"|"summarization": {"_0": payload}}.
struct PhaseMetrics {
    std::variant<FetchMetrics, ExtractionMetrics, SummarizationMetrics> value;

    static PhaseMetrics fetch(FetchMetrics metrics) { return {std::move(metrics)}; }
    static PhaseMetrics extraction(ExtractionMetrics metrics) { return {std::move(metrics)}; }
    static PhaseMetrics summarization(SummarizationMetrics metrics) { return {std::move(metrics)}; }

    const FetchMetrics* asFetch() const { return std::get_if<FetchMetrics>(&value); }
    const ExtractionMetrics* asExtraction() const { return std::get_if<ExtractionMetrics>(&value); }
    const SummarizationMetrics* asSummarization() const { return std::get_if<SummarizationMetrics>(&value); }

    static PhaseMetrics fromJson(const JsonReader& in);
    JsonValue toJson() const;
    friend bool operator==(const PhaseMetrics&, const PhaseMetrics&) = default;
};

}  // namespace pellora
