/*
 * Condenses the samples of a baseline and candidate comparison into counts, error totals, latency
 * percentiles and one pass or fail verdict, and converts that report to and from JSON. A single
 * pass over the samples gathers the totals and notes whether every measurement is plausible; the
 * percentiles and the verdict follow from them. Implausible values do not stop the calculation,
 * but they do prevent a pass.
 */
#include "inference/summary/SummaryEvaluationReport.h"

#include "platform/foundation/JsonCoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pellora {

namespace {

// Adds a count to a total, a negative count as 0. A total that would leave the Int64 range stays at
// its maximum and is marked saturated: signed overflow is undefined, and such a total says nothing.
void addErrors(std::int64_t& total, bool& saturated, std::int64_t count)
{
    // A negative count is only left out of the total here; the caller's validity check still makes
    // it fail the gate.
    if (count <= 0)
        return;
    // Written as a subtraction from the maximum, which cannot overflow for a positive count,
    // whereas testing the sum could.
    if (total > std::numeric_limits<std::int64_t>::max() - count) {
        total = std::numeric_limits<std::int64_t>::max();
        saturated = true;
        return;
    }
    total += count;
}

bool isValidLatency(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0;
}

// Nearest rank: the element at max(0, ⌈p·n⌉ − 1) of the ascending list; 0 for an empty one.
double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    // For ten values, p = 0.5 gives rank 5 and index 4, the fifth smallest; p = 0.95 gives 9.5,
    // rounded up to rank 10 and index 9, the largest.
    const double rank = std::ceil(p * double(sorted.size()));
    const auto index = std::size_t(std::max(0.0, rank - 1));
    return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

SummaryEvaluationReport SummaryEvaluationReport::fromSamples(std::span<const SummaryEvaluationSample> samples)
{
    SummaryEvaluationReport report;
    report.sampleCount = std::int64_t(samples.size());
    bool errorsSaturated = false;
    bool samplesValid = true;
    std::vector<double> latencies;
    for (const SummaryEvaluationSample& sample : samples) {
        if (sample.rating) {
            ++report.reviewedCount;
            if (*sample.rating == SummaryQualityRating::improved)
                ++report.improvedCount;
            else if (*sample.rating == SummaryQualityRating::worse)
                ++report.worseCount;
        }
        // A sample in which both sides failed counts once.
        if (!sample.baselineSucceeded || !sample.candidateSucceeded)
            ++report.failedCount;
        addErrors(report.baselineFactualErrors, errorsSaturated, sample.baselineFactualErrors);
        addErrors(report.candidateFactualErrors, errorsSaturated, sample.candidateFactualErrors);
        // Failed candidates stay out of the percentiles. NaN must stay out as well, since it has
        // no place in an ordering and would break the sort below.
        if (sample.candidateSucceeded && isValidLatency(sample.candidateSeconds))
            latencies.push_back(sample.candidateSeconds);
        report.candidatePeakMemoryBytes = std::max(report.candidatePeakMemoryBytes, sample.candidatePeakMemoryBytes);
        // Checked for each sample, failed or not, and one bad value is enough; the baseline time
        // is used for nothing else.
        samplesValid = samplesValid && isValidLatency(sample.baselineSeconds) && isValidLatency(sample.candidateSeconds)
            && sample.candidatePeakMemoryBytes >= 1 && sample.baselineFactualErrors >= 0
            && sample.candidateFactualErrors >= 0;
    }
    std::sort(latencies.begin(), latencies.end());
    report.candidateP50Seconds = percentile(latencies, 0.5);
    report.candidateP95Seconds = percentile(latencies, 0.95);
    // Every sample needs a rating, and improved must strictly outnumber worse, so 0 against 0
    // fails. Saturated totals are excluded because two totals stuck at the maximum would compare
    // as equal.
    report.passesQualityGate = report.sampleCount >= minimumGateSampleCount
        && report.reviewedCount == report.sampleCount && report.worseCount < report.improvedCount
        && report.failedCount == 0 && !errorsSaturated && report.candidateFactualErrors <= report.baselineFactualErrors
        && samplesValid;
    return report;
}

// The percentiles and the verdict are taken as stored, not recomputed, since the samples are not
// part of the JSON.
SummaryEvaluationReport SummaryEvaluationReport::fromJson(const JsonReader& in)
{
    return {
        .sampleCount = in.required<std::int64_t>("sampleCount"),
        .reviewedCount = in.required<std::int64_t>("reviewedCount"),
        .improvedCount = in.required<std::int64_t>("improvedCount"),
        .worseCount = in.required<std::int64_t>("worseCount"),
        .failedCount = in.required<std::int64_t>("failedCount"),
        .baselineFactualErrors = in.required<std::int64_t>("baselineFactualErrors"),
        .candidateFactualErrors = in.required<std::int64_t>("candidateFactualErrors"),
        .candidateP50Seconds = in.required<double>("candidateP50Seconds"),
        .candidateP95Seconds = in.required<double>("candidateP95Seconds"),
        .candidatePeakMemoryBytes = in.required<std::int64_t>("candidatePeakMemoryBytes"),
        .passesQualityGate = in.required<bool>("passesQualityGate"),
    };
}

// The keys must stay the same as in fromJson, which requires each of them.
JsonValue SummaryEvaluationReport::toJson() const
{
    return JsonObjectBuilder()
        .set("sampleCount", sampleCount)
        .set("reviewedCount", reviewedCount)
        .set("improvedCount", improvedCount)
        .set("worseCount", worseCount)
        .set("failedCount", failedCount)
        .set("baselineFactualErrors", baselineFactualErrors)
        .set("candidateFactualErrors", candidateFactualErrors)
        .set("candidateP50Seconds", candidateP50Seconds)
        .set("candidateP95Seconds", candidateP95Seconds)
        .set("candidatePeakMemoryBytes", candidatePeakMemoryBytes)
        .set("passesQualityGate", passesQualityGate)
        .build();
}

}  // namespace pellora
