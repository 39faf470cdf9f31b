/*
 * Follows a failed processing attempt through the reporter: it is normalised to a fingerprint,
 * claimed in the deduplication store, and submitted to a sink. An accepted failure is marked as
 * reported, while a declined or cancelled one gives its claim back. Reporters made by the fixture
 * share one store and one sink, so a test can use several of them to stand for other versions or
 * parallel reports. The hook runs between claim and submission, which lets a test act in exactly
 * that gap.
 */
#include "PelloraKit/Diagnostics/RemoteProcessingFailureReporter.h"
#include "PelloraKit/Diagnostics/ProcessingFailureNormalizer.h"
#include "PelloraKit/Diagnostics/RemoteFailureDeduplicationStore.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Uuid.h"

#include "tests/support/AsyncTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace pellora;

namespace {

class CountingSink final : public ProcessingFailureSinking {
public:
    bool accept = true;
    std::vector<NormalizedProcessingFailure> submitted;
    bool submit(const NormalizedProcessingFailure& failure) override
    {
        // Recorded before the answer is given, so declined failures count as submitted too.
        submitted.push_back(failure);
        return accept;
    }
};

// The ids are random but the failure is the same on every call. Tests rely on such attempts
// sharing one fingerprint, and find a record by normalising a fresh attempt.
ProcessingAttempt failedAttempt()
{
    ProcessingAttempt attempt{.id = Uuid::random(), .bookmarkID = Uuid::random(), .startedAt = Date(0)};
    attempt.endedAt = Date(1);
    attempt.outcome = ProcessingAttemptOutcome::failed;
    attempt.phases.push_back({.phase = BookmarkProcessingPhase::fetching,
                              .startedAt = Date(0),
                              .endedAt = Date(1),
                              .outcome = PhaseOutcome::failed,
                              .failure = TechnicalFailure{QStringLiteral("URLError"), QString(), std::nullopt}});
    return attempt;
}

class RemoteProcessingFailureReporterTest : public ::testing::Test {
protected:
    test::ScratchDirectory scratch;
    ManualClock clock{Date(5000)};
    int writes = 0;
    // The writer only counts, so all state stays in memory. The clock and scratch directory are
    // used here and must be declared earlier.
    std::shared_ptr<RemoteFailureDeduplicationStore> store = std::make_shared<RemoteFailureDeduplicationStore>(
        scratch.file("dedup.json"), clock, [this](const QByteArray&, const QString&) { ++writes; });
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();

    std::unique_ptr<RemoteProcessingFailureReporter> reporter(QString version = QStringLiteral("1.0+1"),
                                                              RemoteProcessingFailureReporter::AfterClaim hook = {})
    {
        return std::make_unique<RemoteProcessingFailureReporter>(version, store, sink, clock, std::move(hook));
    }
    std::optional<RemoteFailureDeduplicationRecord> stored(const QString& version = QStringLiteral("1.0+1"))
    {
        // at(0) throws if nothing was submitted, so tests with an empty sink have to work out the
        // fingerprint themselves.
        return store->record(sink->submitted.at(0).fingerprint, version);
    }
};

}  // namespace

TEST_F(RemoteProcessingFailureReporterTest, NothingHappensForUnreportableOrCancelledAttempts)
{
    ProcessingAttempt ready = failedAttempt();
    ready.outcome = ProcessingAttemptOutcome::ready;
    test::awaitTask(reporter()->report(ready, {}));
    std::stop_source stopped;
    stopped.request_stop();
    test::awaitTask(reporter()->report(failedAttempt(), stopped.get_token()));
    EXPECT_TRUE(sink->submitted.empty());
    // A claim would have been written, so zero writes shows that both reports ended before
    // claiming.
    EXPECT_EQ(writes, 0);
}

TEST_F(RemoteProcessingFailureReporterTest, AcceptedOnceThenSuppressed)
{
    auto sending = reporter();
    test::awaitTask(sending->report(failedAttempt(), {}));
    ASSERT_EQ(sink->submitted.size(), 1u);
    EXPECT_EQ(sink->submitted[0].failureType, "URLError");
    EXPECT_EQ(stored()->reportedAt, Date(5000));

    clock.advance(60);
    test::awaitTask(sending->report(failedAttempt(), {}));
    EXPECT_EQ(sink->submitted.size(), 1u);
    EXPECT_EQ(stored()->suppressedCount, 1);

    // The shared store already holds this fingerprint as reported, but under another version, so
    // it is sent again.
    test::awaitTask(reporter(QStringLiteral("1.1+2"))->report(failedAttempt(), {}));
    EXPECT_EQ(sink->submitted.size(), 2u);
}

TEST_F(RemoteProcessingFailureReporterTest, DeclinedFailuresAreClaimedAgain)
{
    sink->accept = false;
    auto sending = reporter();
    test::awaitTask(sending->report(failedAttempt(), {}));
    EXPECT_FALSE(stored()->reportedAt);
    // The declined claim was released without a report date, so this is a new submission and not a
    // suppression.
    test::awaitTask(sending->report(failedAttempt(), {}));
    EXPECT_EQ(sink->submitted.size(), 2u);
    EXPECT_EQ(stored()->suppressedCount, 0);
}

TEST_F(RemoteProcessingFailureReporterTest, CancelledAfterClaimReleases)
{
    std::stop_source stop;
    // Requests the stop once the claim is held but before anything is submitted.
    auto hook = [&stop]() -> QCoro::Task<void> {
        stop.request_stop();
        co_return;
    };
    test::awaitTask(reporter(QStringLiteral("1.0+1"), hook)->report(failedAttempt(), stop.get_token()));
    EXPECT_TRUE(sink->submitted.empty());
    const auto failure = *ProcessingFailureNormalizer::normalize(failedAttempt());
    const auto record = store->record(failure.fingerprint, "1.0+1");
    // The release gives up the claim but keeps the record.
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->reportedAt);
    EXPECT_TRUE(store->claim(failure.fingerprint, "1.0+1"));  // released, so claimable again
}

TEST_F(RemoteProcessingFailureReporterTest, SecondReportWhileOneIsInFlightGetsNoClaim)
{
    auto gate = std::make_shared<Completion<void>>();
    auto held = reporter(QStringLiteral("1.0+1"), [gate]() -> QCoro::Task<void> { co_await gate->wait(); });
    bool firstDone = false;
    // The pointers are parameters because a coroutine keeps its parameters in its frame. Captures
    // would belong to this temporary lambda, which is gone after the statement.
    [](RemoteProcessingFailureReporter* reporter, bool* done) -> QCoro::Task<void> {
        co_await reporter->report(failedAttempt(), {});
        *done = true;
    }(held.get(), &firstDone);
    const auto fingerprint = ProcessingFailureNormalizer::normalize(failedAttempt())->fingerprint;
    // The record appears with the claim, so from here on the first report is held at the gate.
    ASSERT_TRUE(test::spinUntil([&] { return store->record(fingerprint, "1.0+1").has_value(); }));

    // This reporter has no hook and would submit at once if it were given a claim.
    test::awaitTask(reporter()->report(failedAttempt(), {}));
    EXPECT_TRUE(sink->submitted.empty());
    EXPECT_EQ(store->record(fingerprint, "1.0+1")->suppressedCount, 0);

    gate->complete();
    // Waits for the end, since the coroutine still writes to firstDone, a local of this test.
    ASSERT_TRUE(test::spinUntil([&] { return firstDone; }));
    EXPECT_EQ(sink->submitted.size(), 1u);
}
