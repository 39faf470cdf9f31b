#pragma once

#include "inference/summary/SummaryQualityRating.h"

#include <cstdint>
#include <optional>

namespace pellora {

// What an evaluation run found for one article. Odd values (negative counts, NaN or negative
// latencies, no memory) are kept as given: the report tolerates them and fails its gate.
struct SummaryEvaluationSample {
    bool baselineSucceeded = false;
    bool candidateSucceeded = false;
    double baselineSeconds = 0;
    double candidateSeconds = 0;
    std::int64_t candidatePeakMemoryBytes = 0;
    std::optional<SummaryQualityRating> rating;  // absent when not reviewed
    std::int64_t baselineFactualErrors = 0;
    std::int64_t candidateFactualErrors = 0;

    friend bool operator==(const SummaryEvaluationSample&, const SummaryEvaluationSample&) = default;
};

}  // namespace pellora
