/*
 * Checks how the state of one bookmark, made of local processing and a companion request, is
 * summed up for an overview of many. The path runs from BookmarkProcessingState through the
 * predicates of CompanionRequestState to ProcessingOverviewSnapshot::of, which sorts ids into
 * categories and counts articles in an aggregate. A bookmark may be in two categories at once or
 * in none, so the category sizes need not add up to the number of bookmarks.
 */
#include "tests/fixtures/PelloraKit/LibraryFixture.h"

#include "PelloraKit/CompanionStores/BookmarkProcessingState.h"
#include "PelloraKit/CompanionStores/CompanionSummarySnapshot.h"
#include "PelloraKit/CompanionStores/ProcessingOverviewSnapshot.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

using Local = LocalProcessingExecutionState;
using Request = CompanionRequestState;
using RequestCase = CompanionRequestState::Case;
using Category = ProcessingOverviewCategory;
using Preparation = ProcessingOverviewPreparation;

// Builds a state directly, without a bookmark or snapshot. Leaving ai at nullopt means that
// availability is unknown, which is not the same as false: only false gives the
// deviceAIUnavailable wait reason below.
BookmarkProcessingState state(QUuid id, ProcessingStatus status, Local local,
                              Request request = Request::of(RequestCase::notRequested), bool hasRegularSummary = false,
                              std::optional<bool> ai = std::nullopt)
{
    return {id, hasRegularSummary, false, status, local, request, ai};
}

TEST(BookmarkProcessingStateTest, FromBookmark)
{
    auto bookmark
        = Bookmark::make({.urlString = QStringLiteral("https://example.com/a"), .tldr = QStringLiteral("  \n")});
    // The raw text "archived" is read back as pending below.
    bookmark->setProcessingStatusRaw(QStringLiteral("archived"));
    // Stays empty throughout, so the Mac summary found later must come from the result saved on
    // the bookmark itself.
    const CompanionSummarySnapshot snapshot;
    auto s
        = BookmarkProcessingState::of(*bookmark, snapshot, Local::idle(), Request::of(RequestCase::notRequested), true);
    EXPECT_EQ(s.id, bookmark->id());
    // The tldr holds only white space and so doesn't count as a summary.
    EXPECT_FALSE(s.hasRegularSummary);
    EXPECT_FALSE(s.hasMacSummary);
    EXPECT_EQ(s.regularStatus, ProcessingStatus::pending);
    EXPECT_EQ(s.localAIAvailable, true);

    bookmark->setTldr(QStringLiteral("Short."));
    bookmark->setSavedCompanionResult(
        CompanionResult::make(QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("t"), QStringLiteral("m"),
                              QStringLiteral("p"), Date(1), std::nullopt, std::nullopt, std::nullopt));
    s = BookmarkProcessingState::of(*bookmark, snapshot, Local::idle(), Request::of(RequestCase::notRequested), true);
    EXPECT_TRUE(s.hasRegularSummary);
    EXPECT_TRUE(s.hasMacSummary);
}

TEST(BookmarkProcessingStateTest, DerivedValues)
{
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(state(id, ProcessingStatus::pending, Local::idle()).localWaitReason(), LocalProcessingWaitReason::queued);
    EXPECT_EQ(state(id, ProcessingStatus::pending, Local::idle(), Request(), false, false).localWaitReason(),
              LocalProcessingWaitReason::deviceAIUnavailable);
    // Work that is already running has no reason to wait, even when device AI is unavailable.
    EXPECT_FALSE(
        state(id, ProcessingStatus::pending, Local::running(std::nullopt), Request(), false, false).localWaitReason());
    // The queued local run counts even though the stored status is ready, so a bookmark processed
    // earlier can be waiting again.
    EXPECT_TRUE(state(id, ProcessingStatus::ready, Local::queued()).isWaitingLocally());
    EXPECT_FALSE(
        state(id, ProcessingStatus::pending, Local::running(BookmarkProcessingPhase::fetching)).isWaitingLocally());

    const auto done = state(id, ProcessingStatus::ready, Local::idle(), Request::of(RequestCase::completed));
    EXPECT_FALSE(done.isRemaining());
    EXPECT_FALSE(done.needsAttention());
    // A ready article still counts as remaining while its request is syncing, as local and
    // companion work must both be settled.
    EXPECT_TRUE(state(id, ProcessingStatus::ready, Local::idle(), Request::of(RequestCase::syncing)).isRemaining());

    // Local processing failed and the companion job expired, so one article has two processes that
    // need attention. The aggregate keeps the two counts apart: 1 article, 2 processes.
    const auto both
        = state(id, ProcessingStatus::failed, Local::idle(), Request::fromJobState(CompanionJobState::expired));
    EXPECT_EQ(both.attentionCount(), 2);
    EXPECT_EQ(BookmarkProcessingAggregate::of({both}).attentionArticleCount, 1);
    EXPECT_EQ(BookmarkProcessingAggregate::of({both}).attentionProcessCount, 2);
    // A new run hides the earlier failure for as long as it is going.
    EXPECT_FALSE(state(id, ProcessingStatus::failed, Local::running(std::nullopt)).hasLocalIssue());
}

TEST(CompanionRequestStateTest, JobStatesAndPredicates)
{
    // Failures made from a job state have the origin job. The origin is part of equality, so the
    // same failure from an intake compares as different.
    EXPECT_EQ(Request::fromJobState(CompanionJobState::failed), Request::failed(CompanionRequestIssueOrigin::job));
    EXPECT_NE(Request::fromJobState(CompanionJobState::failed), Request::failed(CompanionRequestIssueOrigin::intake));
    EXPECT_EQ(Request::fromJobState(CompanionJobState::cancelled), Request::of(RequestCase::cancelled));
    EXPECT_EQ(Request::fromJobState(CompanionJobState::running), Request::of(RequestCase::running));
    for (RequestCase inFlight :
         {RequestCase::sending, RequestCase::syncing, RequestCase::intakeWaiting, RequestCase::fetching,
          RequestCase::queued, RequestCase::running, RequestCase::cancelling}) {
        EXPECT_TRUE(Request::of(inFlight).isInFlight());
        EXPECT_FALSE(Request::of(inFlight).isIssue());
    }
    // These are neither in flight nor an issue, which makes cancelled a settled outcome and not a
    // problem to report.
    for (RequestCase settled : {RequestCase::notRequested, RequestCase::completed, RequestCase::cancelled})
        EXPECT_FALSE(Request::of(settled).isInFlightOrIssue());
    EXPECT_TRUE(Request::expired(CompanionRequestIssueOrigin::intake).isIssue());
    EXPECT_FALSE(Request::expired(CompanionRequestIssueOrigin::intake).isInFlight());
}

TEST(ProcessingOverviewSnapshotTest, EmptyList)
{
    const auto snapshot = ProcessingOverviewSnapshot::of({});
    for (Category category : allProcessingOverviewCategories)
        EXPECT_TRUE(snapshot.ids(category).isEmpty());
    EXPECT_TRUE(snapshot.preparationPhases.isEmpty());
    EXPECT_EQ(snapshot.aggregate, BookmarkProcessingAggregate());
    EXPECT_FALSE(snapshot.hasEntries());
    EXPECT_FALSE(snapshot.isSummarizing());
}

TEST(ProcessingOverviewSnapshotTest, GroupsPreparationsAndCounts)
{
    const QUuid both = QUuid::createUuid(), done = QUuid::createUuid(), intakeFailed = QUuid::createUuid(),
                local = QUuid::createUuid(), sending = QUuid::createUuid(), retried = QUuid::createUuid();
    // "both" runs locally and on the companion but is listed once. "done" has nothing left to do
    // and lands in no category. "retried" has failed before, but its new run puts it under
    // preparing and not under attention.
    const auto snapshot = ProcessingOverviewSnapshot::of({
        state(both, ProcessingStatus::pending, Local::running(BookmarkProcessingPhase::summarizing),
              Request::of(RequestCase::running)),
        state(done, ProcessingStatus::ready, Local::idle(), Request::of(RequestCase::completed), true),
        state(intakeFailed, ProcessingStatus::pending, Local::idle(),
              Request::failed(CompanionRequestIssueOrigin::intake)),
        state(local, ProcessingStatus::pending, Local::running(std::nullopt)),
        state(sending, ProcessingStatus::ready, Local::idle(), Request::of(RequestCase::sending), true),
        state(retried, ProcessingStatus::failed, Local::running(BookmarkProcessingPhase::analyzing)),
    });
    EXPECT_EQ(snapshot.ids(Category::summarizing), QSet<QUuid>({both}));
    EXPECT_EQ(snapshot.ids(Category::preparing), QSet<QUuid>({local, sending, retried}));
    // The failed intake is in two categories: its request needs attention while its local
    // processing is still pending.
    EXPECT_EQ(snapshot.ids(Category::waiting), QSet<QUuid>({intakeFailed}));
    EXPECT_EQ(snapshot.ids(Category::attention), QSet<QUuid>({intakeFailed}));
    // A local run without a phase is reported as unknown. The other two phases come from the
    // request being sent and the run being analyzed.
    EXPECT_EQ(snapshot.preparationPhases,
              QSet<Preparation>({Preparation::unknown, Preparation::sending, Preparation::analyzing}));
    EXPECT_TRUE(snapshot.isSummarizing());
    // Only "done" and "sending" were built with a regular summary. All six articles except "done"
    // remain, which gives 5.
    EXPECT_EQ(snapshot.aggregate.readableArticleCount, 2);
    EXPECT_EQ(snapshot.aggregate.remainingArticleCount, 5);
    EXPECT_EQ(snapshot.aggregate.attentionArticleCount, 1);
}

TEST(ProcessingOverviewSnapshotTest, LaterStateOfABookmarkReplacesEarlier)
{
    const QUuid id = QUuid::createUuid();
    const auto snapshot = ProcessingOverviewSnapshot::of({
        state(id, ProcessingStatus::failed, Local::idle()),
        state(id, ProcessingStatus::pending, Local::queued()),
    });
    // The failed state came first and is dropped whole, so it leaves neither an entry nor a count.
    EXPECT_TRUE(snapshot.ids(Category::attention).isEmpty());
    EXPECT_EQ(snapshot.ids(Category::waiting), QSet<QUuid>({id}));
    EXPECT_EQ(snapshot.aggregate.remainingArticleCount, 1);
    EXPECT_EQ(snapshot.aggregate.attentionProcessCount, 0);
    // Equality also covers the aggregate, so the duplicate must not have been counted before it
    // was replaced.
    EXPECT_EQ(snapshot, ProcessingOverviewSnapshot::of({state(id, ProcessingStatus::pending, Local::queued())}));
}

}  // namespace
}  // namespace pellora
