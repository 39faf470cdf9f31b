/*
 * Tests how a normalized processing failure becomes a crash report: whether it is sent at all,
 * which error domain and code it gets, and which text entries go with it. A shared sample supplies
 * fixed fields, and tests vary the phase or the policy version.
 */
#include "PelloraMac/Shell/CrashReportingProcessingFailureSink.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {
// Leaves extractionPolicyVersion unset, which the user info test relies on for its "none" entry.
NormalizedProcessingFailure sampleFailure(const char* phase)
{
    NormalizedProcessingFailure failure;
    failure.fingerprint = QString(64, QLatin1Char('a'));
    failure.failedPhase = QLatin1String(phase);
    failure.operation = QStringLiteral("none");
    failure.failureType = QStringLiteral("PageFetchError");
    failure.failureCase = QStringLiteral("httpStatus");
    failure.captureFeatures = 17;
    failure.ladderSignature = QStringLiteral("none");
    failure.firstSeenTrigger = QStringLiteral("automatic");
    return failure;
}
}  // namespace

TEST(CrashReportingProcessingFailureSinkTest, SendsOnlyWhenCollectionIsOnAndAClientExists)
{
    int recorded = 0;
    const auto record = [&](const ProcessingFailureCrashError&, const QMap<QString, QString>&) { ++recorded; };
    EXPECT_FALSE(CrashReportingProcessingFailureSink([] { return false; }, record).submit(sampleFailure("fetching")));
    // With no recorder there is no count to check, so the return value alone shows that nothing
    // was sent.
    EXPECT_FALSE(
        CrashReportingProcessingFailureSink([] { return true; }, std::nullopt).submit(sampleFailure("fetching")));
    EXPECT_EQ(recorded, 0);
    EXPECT_TRUE(CrashReportingProcessingFailureSink([] { return true; }, record).submit(sampleFailure("fetching")));
    EXPECT_EQ(recorded, 1);
}

TEST(CrashReportingProcessingFailureSinkTest, ErrorDomainCodeAndUserInfo)
{
    const auto error = CrashReportingProcessingFailureSink::error(sampleFailure("analyzing"));
    // The phase, type and case are written into the domain, so failures that differ in one of them
    // get different domains.
    EXPECT_EQ(error.domain,
              "app.pellora.processing-failure.schema-1.phase-analyzing.type-PageFetchError.case-httpStatus");
    EXPECT_EQ(error.code, 2);
    // The code follows the phase alone: fetching 1, analyzing 2, summarizing 3, and none 0.
    for (auto [phase, code] : {std::pair{"fetching", 1}, std::pair{"summarizing", 3}, std::pair{"none", 0}})
        EXPECT_EQ(CrashReportingProcessingFailureSink::error(sampleFailure(phase)).code, code) << phase;

    auto failure = sampleFailure("fetching");
    auto info = CrashReportingProcessingFailureSink::userInfo(failure);
    // Pins the number of entries, so adding or dropping a key has to be matched here.
    EXPECT_EQ(info.size(), 19);
    EXPECT_EQ(info["diagnostics_schema"], "1");
    // Numbers travel as decimal text, since the map holds only strings.
    EXPECT_EQ(info["capture_features"], "17");
    EXPECT_EQ(info["extraction_policy_version"], "none");
    EXPECT_EQ(info["failure_fingerprint"], failure.fingerprint);
    // Once set, the version replaces the "none" placeholder under the same key.
    failure.extractionPolicyVersion = 3;
    EXPECT_EQ(CrashReportingProcessingFailureSink::userInfo(failure)["extraction_policy_version"], "3");
}
