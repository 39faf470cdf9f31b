#pragma once

#include "inference/summary/SummaryEvaluationSample.h"
#include "platform/foundation/JsonFwd.h"

#include <cstdint>
#include <span>

namespace pellora {

// The aggregate of an evaluation run, coded as a JSON object keyed by the field names (every key
// required when decoding).
struct SummaryEvaluationReport {
    std::int64_t sampleCount = 0;
    std::int64_t reviewedCount = 0;
    std::int64_t improvedCount = 0;
    std::int64_t worseCount = 0;
    std::int64_t failedCount = 0;  // samples where the baseline or the candidate failed
    // Totals, a negative count adding 0; a total beyond the Int64 range stays at its maximum.
    std::int64_t baselineFactualErrors = 0;
    std::int64_t candidateFactualErrors = 0;
    // Nearest-rank percentiles of the successful candidates' finite, non-negative latencies; 0 when
    // there are none.
    double candidateP50Seconds = 0;
    double candidateP95Seconds = 0;
    std::int64_t candidatePeakMemoryBytes = 0;  // over all samples, failed ones included
    // At least 30 samples, all reviewed, fewer rated worse than improved, none failed, no more
    // candidate than baseline factual errors (neither total saturated), and every sample's
    // latencies finite and non-negative, peak memory at least 1 byte and error counts non-negative.
    bool passesQualityGate = false;

    static constexpr std::int64_t minimumGateSampleCount = 30;

    static SummaryEvaluationReport fromSamples(std::span<const SummaryEvaluationSample> samples);

    static SummaryEvaluationReport fromJson(const JsonReader& in);
    JsonValue toJson() const;

    friend bool operator==(const SummaryEvaluationReport&, const SummaryEvaluationReport&) = default;
};

}  // namespace pellora
