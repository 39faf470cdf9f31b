/*
 * Pins down how one phone's cached page, outbox, intake rows, failures and running request become
 * the rows of a pipeline snapshot, and how several snapshots merge. Tests fill an Input from
 * baseInput(), call project() and compare the rows by id, list and status key. Rows have three
 * sources: intake rows, jobs (cached or waiting in a submit) and heads whose bookmark has no row
 * from the other two. Queued rows sort oldest first and completed ones newest first, and equal
 * dates keep the order in which the rows were added.
 */
#include "PelloraMac/Shell/CompanionPipelineProjection.h"

#include "platform/foundation/Uuid.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Stage = CompanionPipelineItem::Stage;
using State = CompanionRequestState::Case;
using Origin = CompanionRequestIssueOrigin;
using JobState = CompanionJobState;
using Projection = std::function<CompanionPipelineSnapshot(const CompanionPipelineProjection::Input&)>;

// numbered(2, 7) gives 00000002-0000-4000-8000-000000000007. The groups keep the kinds of id
// apart: 1 bookmarks, 2 requests, 3 phones, 4 cancel entries, 5 submit entries, 6 intake rows.
QUuid numbered(int group, int n)
{
    return *Uuid::parse(
        QStringLiteral("%1-0000-4000-8000-%2").arg(group, 8, 10, QLatin1Char('0')).arg(n, 12, 10, QLatin1Char('0')));
}
QUuid bookmark(int n)
{
    return numbered(1, n);
}
QUuid request(int n)
{
    return numbered(2, n);
}
const QUuid phone = numbered(3, 1);
// Completed rows dated before this are left out, while one dated exactly 1000 stays. Jobs are
// created at 100 by default, well before it, so the cut has to go by the result's date and not by
// the job's.
const Date since(1000);

// Bookmark and request share the number n. Without its input a job loses the title it carries and,
// when failed, its retry.
CompanionJob job(int n, JobState state = JobState::queued, double createdAt = 100, bool withInput = true)
{
    CompanionJob made = jobFor(bookmark(n), request(n), fingerprintA, state, QStringLiteral("Carried %1").arg(n));
    made.createdAt = Date(createdAt);
    if (!withInput)
        made.input.reset();
    return made;
}

CompanionOutboxEntry cancelOf(int n)
{
    // Names the same bookmark and request as job(n), so the row of that job, or of its head,
    // changes to the cancelling key.
    return {numbered(4, n), CompanionCommand::cancel(bookmark(n), request(n))};
}

CompanionOutboxEntry submitOf(CompanionJob job)
{
    // Braces evaluate from left to right, so createdAt is read before the job is moved from. The
    // entry id comes from its whole seconds: a job created at 300 gets numbered(5, 300), and two
    // jobs of the same second would share an id.
    return {numbered(5, int(job.createdAt.secondsSinceReferenceDate)), CompanionCommand::submit(std::move(job))};
}

// The id comes from group 6 and not from a request, since a pipeline row made from intake is
// identified by the intake row itself.
CompanionSession::IntakeRow intakeRow(int n, CompanionRequestState state, double createdAt = 100,
                                      std::optional<QString> title = std::nullopt)
{
    return {numbered(6, n), bookmark(n), std::move(title), state, Date(createdAt)};
}

// Leaves the rest of the input empty, so a test adds just what it is about. The limit of 5 exceeds
// the completed rows of the tests that keep it.
CompanionPipelineProjection::Input baseInput()
{
    CompanionPipelineProjection::Input input;
    input.completedSince = since;
    input.completedLimit = 5;
    return input;
}

// Every row of a snapshot with the list it sits in, running first.
std::vector<std::pair<Stage, CompanionPipelineItem>> rowsOf(const CompanionPipelineSnapshot& snapshot)
{
    // Pairing an item with its list lets a test notice a row whose own stage disagrees with the
    // list that holds it.
    std::vector<std::pair<Stage, CompanionPipelineItem>> rows;
    if (snapshot.running)
        rows.emplace_back(Stage::running, *snapshot.running);
    // Pointers save copying the lists. The first element has to spell out std::pair, because the
    // bare braces after it give the compiler nothing to deduce a type from.
    for (const auto& [stage, list] : {std::pair{Stage::fetching, &snapshot.fetching},
                                      {Stage::queued, &snapshot.queued},
                                      {Stage::completed, &snapshot.completed},
                                      {Stage::attention, &snapshot.attention}})
        for (const CompanionPipelineItem& item : *list)
            rows.emplace_back(stage, item);
    return rows;
}

// Order is kept, so comparing the result checks the sorting as well as which rows are there.
std::vector<QUuid> idsOf(const std::vector<CompanionPipelineItem>& items)
{
    std::vector<QUuid> ids;
    for (const CompanionPipelineItem& item : items)
        ids.push_back(item.id());
    return ids;
}

TEST(CompanionPipelineProjectionTest, NothingKnownGivesAnEmptySnapshot)
{
    const CompanionPipelineSnapshot snapshot = CompanionPipelineProjection::project(baseInput());
    EXPECT_TRUE(snapshot.isEmpty());
    EXPECT_EQ(snapshot.activeCount(), 0);
    // A since date and a limit alone produce no rows, and the result equals a default snapshot, so
    // one can be compared against the other.
    EXPECT_EQ(snapshot, CompanionPipelineSnapshot{});
}

// One job with its head, the flags that change its situation, and the row expected from it. With
// hasRow false the fields from stage on are fillers and are not compared.
struct JobCase {
    const char* name;
    JobState jobState;
    bool withInput;
    // Makes this job's request the input's running one, whatever state the cache gives the job.
    bool runningHere;
    // Puts a cancel for this request into the outbox.
    bool pendingCancel;
    bool withResult;  // a result for the job, with the job's fingerprint unless `otherFingerprint`
    bool otherFingerprint;
    bool hasRow;
    Stage stage;
    const char* statusKey;
    bool canRetry;
    bool canCancel;
    // The input holds a failure record in each case; this says whether the row takes it up.
    bool carriesFailure;
};

class JobRows : public ::testing::TestWithParam<JobCase> {};

// Sends one job through project() together with its head and expects one row or none, so a job and
// its head must not both give a row.
TEST_P(JobRows, RequestStateDecidesTheRow)
{
    const JobCase& c = GetParam();
    CompanionPipelineProjection::Input input = baseInput();
    const CompanionJob made = job(1, c.jobState, 100, c.withInput);
    // The head names a completed request only when there is a result, so CompletedWithoutResult
    // has neither. With another fingerprint the head does name the request, and the row is still
    // refused because the result does not fit the job.
    input.cache
        = pageOf({made}, {headFor(bookmark(1), request(1), c.withResult ? std::optional(request(1)) : std::nullopt)});
    if (c.withResult)
        input.cache.results.push_back(
            resultFor(request(1), c.otherFingerprint ? fingerprintB : fingerprintA, QStringLiteral("S"), Date(2000)));
    if (c.pendingCancel)
        input.pending.push_back(cancelOf(1));
    if (c.runningHere)
        input.runningRequestID = request(1);
    // Present in all cases, so the table also shows which states ignore it: failed rows carry it,
    // with or without input, while expired, queued, running and completed ones do not.
    const CompanionFailureRecord failure{request(1), CompanionFailureRecord::Reason::busy, QStringLiteral("Model"),
                                         Date(50), std::nullopt};
    input.failures.emplace(request(1), failure);

    const auto rows = rowsOf(CompanionPipelineProjection::project(input));
    // Returning early keeps the checks below from reading a row that is not there.
    if (!c.hasRow) {
        EXPECT_TRUE(rows.empty()) << "the job's head gives no row either";
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    const auto& [list, item] = rows.front();
    EXPECT_EQ(list, c.stage);
    EXPECT_EQ(item.stage(), c.stage);
    EXPECT_EQ(item.statusKey(), QString::fromLatin1(c.statusKey));
    EXPECT_EQ(item.canRetry, c.canRetry);
    EXPECT_EQ(item.canCancel, c.canCancel);
    EXPECT_EQ(item.failure, c.carriesFailure ? std::optional(failure) : std::nullopt);
    EXPECT_EQ(item.id(), request(1));
    EXPECT_EQ(item.bookmarkID(), bookmark(1));
    EXPECT_EQ(item.createdAt(), Date(100));
    EXPECT_EQ(item.job, made);
    // A completed row takes the result's date, 2000, while createdAt stays the job's 100.
    EXPECT_EQ(item.completedAt, c.stage == Stage::completed ? std::optional(Date(2000)) : std::nullopt);
}

// Running here outranks the cached state: a queued job whose request runs here takes the running
// slot, while one marked running without that stays in the queue under its own key. A pending
// cancel leaves the row where it is, changes the key and takes away canCancel. Only the failed job
// that still has its input can be retried. The names become part of the test names, so they have
// to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    CompanionPipelineProjectionTest, JobRows,
    ::testing::Values(JobCase{"QueuedElsewhere", JobState::queued, true, false, false, false, false, true,
                              Stage::queued, "mac.companion.queued", false, true, false},
                      JobCase{"QueuedRunningHere", JobState::queued, true, true, false, false, false, true,
                              Stage::running, "mac.companion.processingHere", false, true, false},
                      JobCase{"RunningHere", JobState::running, true, true, false, false, false, true, Stage::running,
                              "mac.companion.processingHere", false, true, false},
                      JobCase{"RunningElsewhere", JobState::running, true, false, false, false, false, true,
                              Stage::queued, "companion.job.running", false, true, false},
                      JobCase{"CancellingHere", JobState::running, true, true, true, false, false, true, Stage::running,
                              "companion.cancelling", false, false, false},
                      JobCase{"CancellingElsewhere", JobState::queued, true, false, true, false, false, true,
                              Stage::queued, "companion.cancelling", false, false, false},
                      JobCase{"FailedWithInput", JobState::failed, true, false, false, false, false, true,
                              Stage::attention, "companion.job.failed", true, true, true},
                      JobCase{"FailedWithoutInput", JobState::failed, false, false, false, false, false, true,
                              Stage::attention, "companion.job.failed", false, true, true},
                      JobCase{"ExpiredNeverCarriesTheFailure", JobState::expired, true, false, false, false, false,
                              true, Stage::attention, "companion.job.expired", false, true, false},
                      JobCase{"CompletedWithItsResult", JobState::completed, true, false, false, true, false, true,
                              Stage::completed, "mac.companion.savedToCloud", false, false, false},
                      JobCase{"CompletedWithAnotherFingerprint", JobState::completed, true, false, false, true, true,
                              false, Stage::queued, "", false, false, false},
                      JobCase{"CompletedWithoutResult", JobState::completed, true, false, false, false, false, false,
                              Stage::queued, "", false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompanionPipelineProjectionTest, OnlyJobsTheirLiveHeadPointsToAreShown)
{
    struct Case {
        const char* name;
        CompanionHead head;
        JobState state;
    };
    // In each case one link is broken: the head is cancelled, it points to another request, or it
    // is live while the job itself is cancelled.
    const std::vector<Case> cases = {
        {"cancelled head", headFor(bookmark(1), request(1), std::nullopt, true), JobState::queued},
        {"head names another request", headFor(bookmark(1), request(9)), JobState::queued},
        {"cancelled job", headFor(bookmark(1), request(1)), JobState::cancelled},
    };
    for (const Case& c : cases) {
        CompanionPipelineProjection::Input input = baseInput();
        input.cache = pageOf({job(1, c.state)}, {c.head});
        // Compares ids instead of expecting no rows, since a head without a shown job can give a
        // row of its own, as the one naming request 9 may do here. For the cancelled job this also
        // rules out a row from its live head.
        for (const auto& [stage, item] : rowsOf(CompanionPipelineProjection::project(input)))
            EXPECT_NE(item.id(), request(1)) << c.name;
    }
}

TEST(CompanionPipelineProjectionTest, APendingSubmitHidesTheCachedJobsOfItsBookmark)
{
    CompanionPipelineProjection::Input input = baseInput();
    CompanionJob cached = job(1, JobState::queued, 100);
    CompanionJob submitted = job(1, JobState::queued, 300);
    // Same bookmark as the cached job but a new request, so the two compete for one bookmark under
    // different ids.
    submitted.requestID = request(7);
    input.cache = pageOf({cached, job(2, JobState::queued, 200)},
                         {headFor(bookmark(1), request(1)), headFor(bookmark(2), request(2))});
    input.pending = {submitOf(submitted)};

    const CompanionPipelineSnapshot snapshot = CompanionPipelineProjection::project(input);
    // Job 2 at 200 comes before the submit at 300. Were the cached job of bookmark 1 still shown,
    // request 1 at 100 would lead the list; its head gives no queued row either.
    EXPECT_EQ(idsOf(snapshot.queued), (std::vector<QUuid>{request(2), request(7)}));
    EXPECT_EQ(snapshot.queued.back().statusKey(), QStringLiteral("companion.savedLocally"));
    EXPECT_EQ(snapshot.queued.back().job, submitted);
}

TEST(CompanionPipelineProjectionTest, HeadsWithoutAJobGiveRowsOfTheirOwn)
{
    CompanionPipelineProjection::Input input = baseInput();
    // bookmark 1: syncing head; 2: cancel on its way; 3: completed, result matched by request id alone;
    // 4: completed before `completedSince`; 5: a job of its own, queued.
    input.cache = pageOf({job(5, JobState::queued, 10)},
                         {headFor(bookmark(1), request(1)), headFor(bookmark(2), request(2)),
                          headFor(bookmark(3), request(3), request(3)), headFor(bookmark(4), request(4), request(4)),
                          headFor(bookmark(5), request(5))},
                         {resultFor(request(3), fingerprintB, QStringLiteral("S"), Date(1500)),
                          resultFor(request(4), fingerprintB, QStringLiteral("S"), since.addingSeconds(-0.001))});
    input.pending = {cancelOf(2)};
    // The lookup knows bookmark 1 alone, so the row for bookmark 2, with no job to carry a title,
    // ends up without one.
    input.title = [](const QUuid& id) -> std::optional<QString> {
        return id == bookmark(1) ? std::optional(QStringLiteral("Looked up")) : std::nullopt;
    };

    const CompanionPipelineSnapshot snapshot = CompanionPipelineProjection::project(input);
    // Heads 1 and 2 have no job and so no creation date. distantPast puts them ahead of job 5,
    // created at 10, and between themselves they keep the order of the heads.
    ASSERT_EQ(idsOf(snapshot.queued), (std::vector<QUuid>{request(1), request(2), request(5)}));
    EXPECT_EQ(snapshot.queued[0].statusKey(), QStringLiteral("companion.syncing"));
    EXPECT_TRUE(snapshot.queued[0].canCancel);
    EXPECT_EQ(snapshot.queued[0].createdAt(), Date::distantPast());
    EXPECT_EQ(snapshot.queued[0].title(), QStringLiteral("Looked up"));
    EXPECT_EQ(snapshot.queued[1].statusKey(), QStringLiteral("companion.cancelling"));
    EXPECT_FALSE(snapshot.queued[1].canCancel);
    EXPECT_EQ(snapshot.queued[1].title(), std::nullopt);
    EXPECT_FALSE(snapshot.queued[1].job);

    // Request 3 is accepted although its result has fingerprintB: without a job there is no
    // fingerprint to compare it with. Request 4 finished at 999.999, just before the since date of
    // 1000, and is not in the queued list either.
    ASSERT_EQ(idsOf(snapshot.completed), (std::vector<QUuid>{request(3)}));
    // With no job to ask, the result's date serves as the creation date too.
    EXPECT_EQ(snapshot.completed[0].createdAt(), Date(1500));
    EXPECT_EQ(snapshot.completed[0].completedAt, Date(1500));
}

TEST(CompanionPipelineProjectionTest, AHeadIsSkippedWhenItsBookmarkAlreadyHasARow)
{
    CompanionPipelineProjection::Input input = baseInput();
    // An intake row for bookmark 1 and a job for bookmark 2 hide the other heads of those bookmarks;
    // two heads of bookmark 3 both give rows: rows made from heads do not hide later heads.
    input.intakeRows = {intakeRow(1, CompanionRequestState::of(State::intakeWaiting))};
    input.cache
        = pageOf({job(2)},
                 {headFor(bookmark(1), request(1)), headFor(bookmark(2), request(2)), headFor(bookmark(2), request(8)),
                  headFor(bookmark(3), request(3)), headFor(bookmark(3), request(9))});

    const CompanionPipelineSnapshot snapshot = CompanionPipelineProjection::project(input);
    // Heads 3 and 9 come first with distantPast. The intake row and job 2 both date from 100 and
    // stay in the order in which they were added, intake before jobs. Request 8 is missing because
    // bookmark 2 already has a row from its job.
    EXPECT_EQ(idsOf(snapshot.queued), (std::vector<QUuid>{request(3), request(9), numbered(6, 1), request(2)}));
}

TEST(CompanionPipelineProjectionTest, CompletedRowsAreCutAtTheSinceDateAndTheLimitAfterSorting)
{
    // A negative limit and 0 both give no rows, 2 cuts the list, and 10 is more than the four rows
    // there are.
    for (const int limit : {-1, 0, 2, 10}) {
        CompanionPipelineProjection::Input input = baseInput();
        input.completedLimit = limit;
        for (int n = 1; n <= 4; ++n) {
            // Creation dates run from 101 to 104, which is not the order of the completion dates,
            // so sorting by creation would give 4, 3, 2, 1 and fail.
            input.cache.jobs.push_back(job(n, JobState::completed, 100 + n));
            input.cache.heads.push_back(headFor(bookmark(n), request(n), request(n)));
        }
        // results at 1100, 1400, 1200 and exactly `since`
        for (const auto& [n, at] : {std::pair{1, 1100.0}, {2, 1400.0}, {3, 1200.0}, {4, 1000.0}})
            input.cache.results.push_back(resultFor(request(n), fingerprintA, QStringLiteral("S"), Date(at)));

        // Limit 2 has to keep 1400 and 1200, which are requests 2 and 3. Cutting before sorting
        // would keep requests 1 and 2 from the cached order instead. Request 4, dated exactly at
        // the since date, still belongs to the list.
        const std::vector<QUuid> newestFirst = {request(2), request(3), request(1), request(4)};
        // Clamped while still signed: -1 converted to size_t first would become a huge number and
        // keep all four rows.
        const std::size_t kept = std::min<std::size_t>(std::max(0, limit), newestFirst.size());
        EXPECT_EQ(idsOf(CompanionPipelineProjection::project(input).completed),
                  std::vector<QUuid>(newestFirst.begin(), newestFirst.begin() + std::ptrdiff_t(kept)))
            << "limit " << limit;
    }
}

TEST(CompanionPipelineProjectionTest, IntakeRowsTakeTheirOwnRequestState)
{
    struct Case {
        CompanionRequestState state;
        std::optional<Stage> stage;
        const char* statusKey;
        bool canCancel;
    };
    // An issue sends the row to attention only when its origin is intake; a failure of origin job
    // stays in the queue. Completed and cancelled requests give no row, and among the shown states
    // cancelling is the one that cannot be cancelled.
    const std::vector<Case> cases = {
        {CompanionRequestState::of(State::completed), std::nullopt, "", false},
        {CompanionRequestState::of(State::cancelled), std::nullopt, "", false},
        {CompanionRequestState::of(State::cancelling), Stage::queued, "companion.cancelling", false},
        {CompanionRequestState::failed(Origin::intake), Stage::attention, "companion.intake.failed", true},
        {CompanionRequestState::expired(Origin::intake), Stage::attention, "companion.intake.expired", true},
        {CompanionRequestState::failed(Origin::job), Stage::queued, "companion.job.failed", true},
        {CompanionRequestState::of(State::fetching), Stage::fetching, "companion.intake.fetching", true},
        {CompanionRequestState::of(State::intakeWaiting), Stage::queued, "companion.intake.waiting", true},
        {CompanionRequestState::of(State::sending), Stage::queued, "companion.savedLocally", true},
    };
    for (const Case& c : cases) {
        const QString name = toRaw(c.state.state);
        CompanionPipelineProjection::Input input = baseInput();
        input.intakeRows = {intakeRow(1, c.state, 250)};
        const auto rows = rowsOf(CompanionPipelineProjection::project(input));
        if (!c.stage) {
            EXPECT_TRUE(rows.empty()) << name.toStdString();
            continue;
        }
        ASSERT_EQ(rows.size(), 1u) << name.toStdString();
        const auto& [list, item] = rows.front();
        EXPECT_EQ(list, *c.stage) << name.toStdString();
        EXPECT_EQ(item.stage(), *c.stage) << name.toStdString();
        EXPECT_EQ(item.statusKey(), QString::fromLatin1(c.statusKey)) << name.toStdString();
        EXPECT_EQ(item.canCancel, c.canCancel) << name.toStdString();
        // A retry is not offered even for the failed and expired intake states, and no job is
        // attached to the row.
        EXPECT_FALSE(item.canRetry);
        EXPECT_EQ(item.id(), numbered(6, 1));
        EXPECT_EQ(item.createdAt(), Date(250));
        EXPECT_FALSE(item.job);
    }
}

TEST(CompanionPipelineProjectionTest, TitlesFollowThePreferenceOfTheInput)
{
    struct Case {
        bool preferRequestTitle;
        bool lookupKnows;
        bool requestCarries;
        std::optional<QString> expected;
    };
    const QString looked = QStringLiteral("Looked up");
    const QString carried = QStringLiteral("Carried");
    // The preferred source is asked first and the other one fills in when it has nothing; a row
    // goes without a title only when both are missing.
    const std::vector<Case> cases = {
        {.preferRequestTitle = true, .lookupKnows = true, .requestCarries = true, .expected = carried},
        {.preferRequestTitle = true, .lookupKnows = true, .requestCarries = false, .expected = looked},
        {.preferRequestTitle = true, .lookupKnows = false, .requestCarries = false, .expected = std::nullopt},
        {.preferRequestTitle = false, .lookupKnows = true, .requestCarries = true, .expected = looked},
        {.preferRequestTitle = false, .lookupKnows = false, .requestCarries = true, .expected = carried},
        {.preferRequestTitle = false, .lookupKnows = false, .requestCarries = false, .expected = std::nullopt},
    };
    for (const Case& c : cases) {
        CompanionPipelineProjection::Input input = baseInput();
        input.preferRequestTitle = c.preferRequestTitle;
        // Capturing by reference works because project() runs within the same pass of the loop,
        // while c and looked are alive. An input kept for longer would need copies.
        input.title = [&](const QUuid&) { return c.lookupKnows ? std::optional(looked) : std::nullopt; };
        // job(1) already carries "Carried 1", so its title is replaced, or its whole input
        // dropped, to match what the intake row below carries.
        CompanionJob withTitle = job(1);
        if (c.requestCarries)
            withTitle.input->title = carried;
        else
            withTitle.input.reset();
        input.cache = pageOf({withTitle}, {headFor(bookmark(1), request(1))});
        input.intakeRows = {intakeRow(2, CompanionRequestState::of(State::intakeWaiting), 100,
                                      c.requestCarries ? std::optional(carried) : std::nullopt)};
        const CompanionPipelineSnapshot snapshot = CompanionPipelineProjection::project(input);
        // One row comes from the job and one from intake, and both have to follow the same
        // preference. The size is asserted first so that the loop cannot pass over a missing row
        // unnoticed.
        ASSERT_EQ(snapshot.queued.size(), 2u);
        for (const CompanionPipelineItem& item : snapshot.queued)
            EXPECT_EQ(item.title(), c.expected)
                << "prefer " << c.preferRequestTitle << " lookup " << c.lookupKnows << " carried " << c.requestCarries;
    }
}

TEST(CompanionPipelineProjectionTest, ListsSortOldestFirstAndKeepTheOrderOfEqualDates)
{
    CompanionPipelineProjection::Input input = baseInput();
    input.intakeRows = {intakeRow(1, CompanionRequestState::of(State::intakeWaiting), 300)};
    // jobs 2 and 3 share a date and keep their cached order; 4 is older than both
    input.cache = pageOf(
        {job(3, JobState::queued, 200), job(2, JobState::queued, 200), job(4, JobState::queued, 150)},
        {headFor(bookmark(2), request(2)), headFor(bookmark(3), request(3)), headFor(bookmark(4), request(4))});
    // The dates are 150 for request 4, 200 for requests 3 and 2, and 300 for the intake row. The
    // tie follows the cached jobs, 3 before 2, and not the heads, which name 2 first.
    EXPECT_EQ(idsOf(CompanionPipelineProjection::project(input).queued),
              (std::vector<QUuid>{request(4), request(3), request(2), numbered(6, 1)}));
}

TEST(CompanionPipelineProjectionTest, EveryRowCarriesThePhoneOfTheInput)
{
    // The input is picked so that each stage gets one row: job 1 runs, intake row 5 is fetching,
    // job 2 waits, job 3 needs attention and job 4 is completed. A stage that left out the phone
    // would fail below.
    CompanionPipelineProjection::Input input = baseInput();
    input.clientDeviceID = phone;
    input.clientDisplayName = QStringLiteral("Phone A");
    input.runningRequestID = request(1);
    input.intakeRows = {intakeRow(5, CompanionRequestState::of(State::fetching))};
    input.cache = pageOf({job(1, JobState::running), job(2), job(3, JobState::failed), job(4, JobState::completed)},
                         {headFor(bookmark(1), request(1)), headFor(bookmark(2), request(2)),
                          headFor(bookmark(3), request(3)), headFor(bookmark(4), request(4), request(4))},
                         {resultFor(request(4), fingerprintA, QStringLiteral("S"), Date(2000))});
    const auto rows = rowsOf(CompanionPipelineProjection::project(input));
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& [stage, item] : rows) {
        EXPECT_EQ(item.clientDeviceID, phone);
        EXPECT_EQ(item.clientDisplayName, QStringLiteral("Phone A"));
        // Two phones can hold rows with the same request id, as in the merge test below, so the
        // presentation id pairs the row's id with its device.
        EXPECT_EQ(item.presentationID(), (CompanionPipelineItem::PresentationID{phone, item.id()}));
    }
}

// A completed item gets its date as completedAt as well, so ordering by either date gives the same
// result.
CompanionPipelineItem itemAt(int n, Stage stage, double createdAt, std::optional<QUuid> device)
{
    CompanionPipelineItem item(request(n), bookmark(n), std::nullopt, stage, QStringLiteral("k"), Date(createdAt));
    item.clientDeviceID = device;
    if (stage == Stage::completed)
        item.completedAt = Date(createdAt);
    return item;
}

TEST(CompanionPipelineProjectionTest, MergeJoinsPhonesInOrder)
{
    const QUuid phoneB = numbered(3, 2);
    CompanionPipelineSnapshot first;
    // Request 1 occurs on both phones with the same date. It has to come out twice, once for each
    // phone, since merging joins the rows and does not drop repeated ids.
    first.queued = {itemAt(1, Stage::queued, 100, phone), itemAt(2, Stage::queued, 300, phone)};
    first.running = itemAt(3, Stage::running, 50, phone);
    first.completed = {itemAt(4, Stage::completed, 500, phone), itemAt(5, Stage::completed, 100, phone)};
    CompanionPipelineSnapshot second;
    second.queued = {itemAt(1, Stage::queued, 100, phoneB), itemAt(6, Stage::queued, 200, phoneB)};
    second.running = itemAt(7, Stage::running, 10, phoneB);
    second.completed = {itemAt(8, Stage::completed, 300, phoneB)};
    second.attention = {itemAt(9, Stage::attention, 5, phoneB)};
    second.fetching = {itemAt(10, Stage::fetching, 5, phoneB)};

    // Queued rows join as 100, 100, 200, 300. The completed ones are 500, 300 and 100, of which
    // the limit of 2 keeps requests 4 and 8, so the cut is made over the joined list and not for
    // each phone.
    const CompanionPipelineSnapshot merged = CompanionPipelineProjection::merge({first, second}, 2);
    ASSERT_EQ(merged.queued.size(), 4u);
    // equal dates keep the snapshot order; each row keeps its own phone
    EXPECT_EQ(merged.queued[0], first.queued[0]);
    EXPECT_EQ(merged.queued[1], second.queued[0]);
    EXPECT_EQ(merged.queued[2], second.queued[1]);
    EXPECT_EQ(merged.queued[3], first.queued[1]);
    // A snapshot has one running slot. The first snapshot that fills it wins, even though the
    // second one's row is older, 10 against 50.
    EXPECT_EQ(merged.running, first.running);
    EXPECT_EQ(idsOf(merged.completed), (std::vector<QUuid>{request(4), request(8)}));
    EXPECT_EQ(merged.attention, second.attention);
    EXPECT_EQ(merged.fetching, second.fetching);

    // A first snapshot with nothing running does not block the slot; the next one that has a
    // running row supplies it.
    EXPECT_EQ(CompanionPipelineProjection::merge({CompanionPipelineSnapshot{}, second}, 5).running, second.running);
    EXPECT_TRUE(CompanionPipelineProjection::merge({}, 5).isEmpty());
    // A negative limit counts as zero here too, as it does in project().
    EXPECT_TRUE(CompanionPipelineProjection::merge({first}, -1).completed.empty());
}

}  // namespace
}  // namespace pellora::test
