/*
 * Checks how an error and the worker stage it came from become a TechnicalFailure for diagnostics.
 * A table of cases runs through one parameterised test, which expects the stage, an underscore and
 * the kind of error as the case name. A separate test covers the standard recorder and the logger
 * category it is paired with.
 */
#include "PelloraMac/Worker/CompanionWorkerDiagnostics.h"

#include "PelloraKit/CompanionRecords/CompanionTransitionFailure.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "PelloraKit/CompanionStores/CompanionStoreFailure.h"
#include "inference/summary/LocalSummaryFailure.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

struct Case {
    // Becomes the end of the gtest name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    std::exception_ptr error;
    CompanionWorkerStage stage;
    const char* caseName;
};

// gtest finds this by argument-dependent lookup, so it stays in the namespace of Case. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

using Transport = CompanionTransportFailure::Case;

std::exception_ptr transport(Transport kind)
{
    return std::make_exception_ptr(CompanionTransportFailure(kind));
}

class CompanionWorkerDiagnosticsTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompanionWorkerDiagnosticsTest, StageAndKindOfTheError)
{
    const TechnicalFailure failure = CompanionWorkerDiagnostics::failure(GetParam().error, GetParam().stage);
    EXPECT_EQ(failure.typeName, QStringLiteral("CompanionWorkerFailure"));
    EXPECT_EQ(failure.caseName, QString::fromLatin1(GetParam().caseName));
    // The error's own text is not passed on: runtime_error("x") at validation gives
    // "validation_unknown", and the "x" appears nowhere.
    EXPECT_EQ(failure.detail, std::nullopt);
}

// Some kinds are folded together: staleClaim is reported as transitionRejected,
// persistenceUnavailable as storageFailure. A transport case without a name of its own, such as
// tokenExpired, ends as unknown, and retryAfter drops its 5 seconds.
INSTANTIATE_TEST_SUITE_P(
    Errors, CompanionWorkerDiagnosticsTest,
    ::testing::Values(
        Case{"Engine", std::make_exception_ptr(LocalSummaryFailure(LocalSummaryFailure::Case::emptyInput)),
             CompanionWorkerStage::generation, "generation_emptyInput"},
        Case{"Cancellation", std::make_exception_ptr(CancellationError()), CompanionWorkerStage::claim,
             "claim_cancelled"},
        Case{"NoCategories", std::make_exception_ptr(CompanionWorkerDiagnostics::NoCategoriesAvailable()),
             CompanionWorkerStage::preparation, "preparation_categoriesUnavailable"},
        Case{"RetryAfter", std::make_exception_ptr(CompanionTransportFailure::retryAfter(5)),
             CompanionWorkerStage::claim, "claim_retryAfter"},
        Case{"Conflict", transport(Transport::conflict), CompanionWorkerStage::upload, "upload_conflict"},
        Case{"Account", transport(Transport::accountUnavailable), CompanionWorkerStage::upload,
             "upload_accountUnavailable"},
        Case{"Quota", transport(Transport::quotaExceeded), CompanionWorkerStage::failureUpload,
             "failureUpload_quotaExceeded"},
        Case{"OtherTransportCase", transport(Transport::tokenExpired), CompanionWorkerStage::claim, "claim_unknown"},
        Case{"Transition",
             std::make_exception_ptr(CompanionTransitionFailure(CompanionTransitionFailure::Case::staleClaim)),
             CompanionWorkerStage::upload, "upload_transitionRejected"},
        Case{"Store",
             std::make_exception_ptr(CompanionStoreFailure(CompanionStoreFailure::Case::persistenceUnavailable)),
             CompanionWorkerStage::claim, "claim_storageFailure"},
        Case{"Other", std::make_exception_ptr(std::runtime_error("x")), CompanionWorkerStage::validation,
             "validation_unknown"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CompanionWorkerDiagnosticsStandardTest, DropsEventsIntoTheCompanionCategory)
{
    const CompanionWorkerDiagnostics standard = CompanionWorkerDiagnostics::standard();
    ASSERT_NE(standard.recorder, nullptr);
    // Returns nothing to check; the call shows that the standard recorder accepts an event with an
    // empty context.
    standard.recorder->record(ProcessingDiagnosticsEvent::attemptFinished(ProcessingAttemptOutcome::ready), {});
    EXPECT_EQ(QString::fromLatin1(standard.logger->categoryName()), QStringLiteral("app.pellora.Companion"));
}

}  // namespace
}  // namespace pellora
