/*
 * Checks how a list of evaluation samples is reduced to one report with counts, latency
 * percentiles, peak memory, error totals and a quality gate. Tests start from samples that pass,
 * alter a few fields and compare the resulting report, so a changed outcome can be traced to the
 * altered field. The last test sends a report through JSON and back and then removes its keys one
 * at a time.
 */
#include "inference/summary/SummaryEvaluationReport.h"

#include "platform/foundation/DecodingError.h"
#include "platform/foundation/JsonCoding.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace pellora;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// A sample with nothing against it: both sides succeeded, the latencies and memory are positive,
// and the error counts are equal. Tests override the candidate latency and the rating, or change
// other fields afterwards.
SummaryEvaluationSample passing(double candidateSeconds = 1.5,
                                SummaryQualityRating rating = SummaryQualityRating::equivalent)
{
    return {.baselineSucceeded = true,
            .candidateSucceeded = true,
            .baselineSeconds = 2,
            .candidateSeconds = candidateSeconds,
            .candidatePeakMemoryBytes = 1'000'000,
            .rating = rating,
            .baselineFactualErrors = 1,
            .candidateFactualErrors = 1};
}

// 30 reviewed successful samples: 3 improved, 27 equivalent, equal error totals.
std::vector<SummaryEvaluationSample> passingRun(int count = 30)
{
    std::vector<SummaryEvaluationSample> samples;
    // The latencies run from 1 to 30 seconds for the default count, and the first three samples
    // are the improved ones. Quality gate cases rely on these positions when they pick indexes to
    // change.
    for (int i = 0; i < count; ++i)
        samples.push_back(passing(1.0 + i, i < 3 ? SummaryQualityRating::improved : SummaryQualityRating::equivalent));
    return samples;
}

SummaryEvaluationReport reportOf(const std::vector<SummaryEvaluationSample>& samples)
{
    return SummaryEvaluationReport::fromSamples(samples);
}

std::vector<SummaryEvaluationSample> withLatencies(std::initializer_list<double> seconds)
{
    std::vector<SummaryEvaluationSample> samples;
    for (double value : seconds)
        samples.push_back(passing(value));
    return samples;
}

}  // namespace

TEST(SummaryEvaluationReportTest, NoSamplesGiveAnEmptyFailingReport)
{
    EXPECT_EQ(reportOf({}), SummaryEvaluationReport{});
    EXPECT_FALSE(reportOf({}).passesQualityGate);
}

// Nearest rank takes the value at position ceil(p × n) of the sorted latencies, without
// interpolation. For 4, 1, 3, 2 the p50 is at position 2, which is 2, and the p95 is at ceil(3.8)
// = 4, which is 4. When no usable latency is left, both percentiles are 0.
TEST(SummaryEvaluationReportTest, PercentilesAreNearestRankOverUsableLatencies)
{
    const struct {
        std::vector<SummaryEvaluationSample> samples;
        double p50;
        double p95;
    } cases[] = {
        {withLatencies({4, 1, 3, 2}), 2, 4},
        {withLatencies({7.5}), 7.5, 7.5},
        // Negative, infinite and NaN latencies are dropped; both zeros count.
        {withLatencies({-1, std::numeric_limits<double>::infinity(), std::nan(""), 0.0, -0.0, 5}), 0, 5},
        {withLatencies({-1, std::nan("")}), 0, 0},
    };
    for (const auto& c : cases) {
        const SummaryEvaluationReport report = reportOf(c.samples);
        EXPECT_EQ(report.candidateP50Seconds, c.p50);
        EXPECT_EQ(report.candidateP95Seconds, c.p95);
    }
    // Filled from 100 down to 1, so the expected 95 and 50 come out only if the latencies are
    // sorted first.
    std::vector<SummaryEvaluationSample> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(passing(i));
    EXPECT_EQ(reportOf(hundred).candidateP95Seconds, 95);
    EXPECT_EQ(reportOf(hundred).candidateP50Seconds, 50);
}

TEST(SummaryEvaluationReportTest, FailedCandidateCountsAsFailedButKeepsItsMemory)
{
    // Two plain samples, then one whose candidate failed, then one whose baseline failed. Both
    // kinds of failure add to the failed count, while the unrated sample stays out of the reviewed
    // count.
    auto samples = withLatencies({1, 2});
    samples.push_back({.baselineSucceeded = true,
                       .candidateSucceeded = false,
                       .baselineSeconds = 1,
                       .candidateSeconds = 100,
                       .candidatePeakMemoryBytes = 9'000'000'000,
                       .rating = std::nullopt,
                       .baselineFactualErrors = 2,
                       .candidateFactualErrors = -5});
    samples.push_back(passing(3, SummaryQualityRating::worse));
    samples.back().baselineSucceeded = false;
    const SummaryEvaluationReport report = reportOf(samples);
    EXPECT_EQ(report.sampleCount, 4);
    EXPECT_EQ(report.reviewedCount, 3);
    EXPECT_EQ(report.worseCount, 1);
    EXPECT_EQ(report.improvedCount, 0);
    EXPECT_EQ(report.failedCount, 2);
    // The usable latencies are 1, 2 and 3, so the p95 is at position ceil(2.85) = 3. The 3 seconds
    // come from the sample with the failed baseline, whose candidate latency still counts.
    EXPECT_EQ(report.candidateP95Seconds, 3);  // 100 s of the failed candidate is not a latency
    EXPECT_EQ(report.candidatePeakMemoryBytes, 9'000'000'000);
    // The baseline total is 1 + 1 + 2 + 1, so the errors of the sample with the failed candidate
    // are included.
    EXPECT_EQ(report.baselineFactualErrors, 5);
    EXPECT_EQ(report.candidateFactualErrors, 3);  // the negative count adds 0
}

// Each case applies one change to a fresh passing run of 30 samples. The gate needs 30 reviewed
// samples, more improved than worse ratings, no failed side, and no more candidate errors than
// baseline errors. A single unusable latency, memory value or error count fails it as well,
// however good the other 29 samples are.
TEST(SummaryEvaluationReportTest, QualityGate)
{
    const struct {
        const char* name;
        std::function<void(std::vector<SummaryEvaluationSample>&)> change;
        bool passes;
    } cases[] = {
        {"30 passing samples", [](auto&) {}, true},
        {"29 samples", [](auto& s) { s.pop_back(); }, false},
        {"one not reviewed", [](auto& s) { s[10].rating.reset(); }, false},
        {"improved and worse both 0",
         [](auto& s) {
             for (auto& sample : s)
                 sample.rating = SummaryQualityRating::equivalent;
         },
         false},
        {"as many worse as improved",
         [](auto& s) {
             // Indexes 3 to 5 follow the three improved samples, so the run ends with 3 improved
             // and 3 worse. A tie is not enough.
             for (int i = 3; i < 6; ++i)
                 s[i].rating = SummaryQualityRating::worse;
         },
         false},
        {"one failed baseline", [](auto& s) { s[0].baselineSucceeded = false; }, false},
        {"more candidate errors", [](auto& s) { s[0].candidateFactualErrors = 2; }, false},
        {"fewer candidate errors", [](auto& s) { s[0].candidateFactualErrors = 0; }, true},
        {"one peak memory of 0", [](auto& s) { s[5].candidatePeakMemoryBytes = 0; }, false},
        {"one NaN baseline latency", [](auto& s) { s[5].baselineSeconds = std::nan(""); }, false},
        {"one negative candidate latency", [](auto& s) { s[5].candidateSeconds = -1; }, false},
        {"-2 candidate errors", [](auto& s) { s[5].candidateFactualErrors = -2; }, false},
        // Totals past the Int64 range stay at its maximum, and such a total fails the gate.
        {"saturated totals",
         [](auto& s) {
             // Two samples at the maximum already pass the Int64 range when added. Both totals end
             // up equal, so comparing them would not fail the gate; the saturation itself must.
             for (int i = 0; i < 2; ++i) {
                 s[i].baselineFactualErrors = int64Max;
                 s[i].candidateFactualErrors = int64Max;
             }
         },
         false},
    };
    for (const auto& c : cases) {
        auto samples = passingRun();
        c.change(samples);
        EXPECT_EQ(reportOf(samples).passesQualityGate, c.passes) << c.name;
    }

    // Repeats the last case outside the table to look at the totals, which the table does not
    // compare.
    auto saturated = passingRun();
    for (int i = 0; i < 2; ++i) {
        saturated[i].baselineFactualErrors = int64Max;
        saturated[i].candidateFactualErrors = int64Max;
    }
    const SummaryEvaluationReport report = reportOf(saturated);
    EXPECT_EQ(report.baselineFactualErrors, int64Max);
    EXPECT_EQ(report.candidateFactualErrors, int64Max);
}

TEST(SummaryEvaluationReportTest, CodesAsAnObjectOfElevenRequiredKeys)
{
    auto samples = passingRun();
    samples[0].candidateSeconds = 0.125;
    const SummaryEvaluationReport report = reportOf(samples);
    const JsonValue json = report.toJson();
    ASSERT_EQ(json.size(), 11u);
    EXPECT_EQ(JsonReader(json).decode<SummaryEvaluationReport>(), report);
    const QByteArray written = Json::encode(report);
    EXPECT_EQ(Json::decode<SummaryEvaluationReport>(written), report);

    for (const auto& [key, value] : json.items()) {
        // Works on a copy, because erasing from the object being iterated would disturb the loop
        // and leave later rounds without earlier keys.
        JsonValue lacking = json;
        lacking.erase(key);
        try {
            JsonReader(lacking).decode<SummaryEvaluationReport>();
            ADD_FAILURE() << "decoded without " << key;
        } catch (const DecodingError& error) {
            // Absence has to be reported as keyNotFound and not replaced by a default, even for
            // fields whose value is 0 or false.
            EXPECT_EQ(error.errorCase(), DecodingError::Case::keyNotFound) << key;
        }
    }
}
