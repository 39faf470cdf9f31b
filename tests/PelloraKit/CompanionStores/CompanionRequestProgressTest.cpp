/*
 * Checks how resolve settles on one state, with an optional request or intake identifier, for a
 * bookmark. It weighs four sources passed in a fixed order: the cached page, the queued outbox
 * commands, the shared store entries and the intakes. The tests mostly put two sources, or two
 * items of one source, in conflict and assert which one answers. Whole Resolution values are
 * compared, so a right state with a wrong identifier still fails. headState and entryState are
 * also called directly where the state alone matters.
 */
#include "PelloraKit/CompanionStores/CompanionRequestProgress.h"
#include "tests/fixtures/PelloraKit/CompanionStoreFixtures.h"

#include <gtest/gtest.h>

namespace pellora::test {
namespace {

using Case = CompanionRequestState::Case;
using Origin = CompanionRequestIssueOrigin;
using Status = SharedCompanionStore::Status;
using CompanionRequestProgress::resolve;
using Resolution = CompanionRequestProgress::Resolution;

const QUuid intakeOld = uuid("A0000000-0000-4000-8000-000000000001");
const QUuid intakeNew = uuid("A0000000-0000-4000-8000-000000000002");

// The default date makes entries tie unless a test passes its own, which the equal-dates case
// below relies on. The entry answers for the given bookmark until a test sets canonicalID to
// another one.
SharedCompanionStore::Entry entryFor(const QUuid& id, const QUuid& bookmark, Status status, Date createdAt = createdA)
{
    SharedCompanionStore::Entry entry;
    entry.id = id;
    entry.bookmarkID = bookmark;
    entry.accountScope = QStringLiteral("abc");
    entry.createdAt = createdAt;
    entry.status = status;
    return entry;
}

Resolution of(Case state, std::optional<QUuid> request = std::nullopt)
{
    return {CompanionRequestState::of(state), request};
}

// Gives each command its own entry identifier by padding a counter to 12 digits, so the first call
// ends in 000000000001. The counter is static and keeps rising across tests, so no expectation
// should depend on a particular value.
CompanionOutboxEntry queued(const CompanionCommand& command)
{
    static int next = 0;
    return {
        uuid(QStringLiteral("C0000000-0000-4000-8000-%1").arg(++next, 12, 10, QLatin1Char('0')).toLatin1().constData()),
        command};
}

TEST(CompanionRequestProgressTest, LocalCommandsComeFirst)
{
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {}, {}), of(Case::notRequested));
    const auto submit = queued(CompanionCommand::submit(jobFor(bookmarkA, requestA)));
    const auto cancel = queued(CompanionCommand::cancel(bookmarkA, requestB));
    // The last queued command for the bookmark decides. Submit then cancel gives cancelling with
    // no request; the reverse order gives sending with requestA, taken from the submitted job.
    EXPECT_EQ(resolve(bookmarkA, {}, {submit, cancel}, {}, {}), of(Case::cancelling));
    EXPECT_EQ(resolve(bookmarkA, {}, {cancel, submit}, {}, {}), of(Case::sending, requestA));

    // A queued cancel wins over a completed result in the cache.
    const CompanionCachedPage done = pageOf({jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::completed)},
                                            {headFor(bookmarkA, requestA, requestA)}, {resultFor(requestA)});
    EXPECT_EQ(resolve(bookmarkA, done, {}, {}, {}), of(Case::completed, requestA));
    EXPECT_EQ(resolve(bookmarkA, done, {cancel}, {}, {}), of(Case::cancelling));
}

TEST(CompanionRequestProgressTest, HeadStates)
{
    using CompanionRequestProgress::headState;
    const CompanionJob running = jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::running);
    // The cancelled head wins even though the page holds a result for its request.
    EXPECT_EQ(headState(headFor(bookmarkA, requestA, requestA, true), pageOf({}, {}, {resultFor(requestA)})),
              CompanionRequestState::of(Case::cancelled));
    // The head names a finished request but the page has no result for it yet, so the state is
    // syncing rather than completed.
    EXPECT_EQ(headState(headFor(bookmarkA, requestA, requestA), {}), CompanionRequestState::of(Case::syncing));
    // The result carries fingerprintB while the head and job use fingerprintA, so it does not
    // count as a completion and the job's own running state shows through.
    EXPECT_EQ(
        headState(headFor(bookmarkA, requestA, requestA), pageOf({running}, {}, {resultFor(requestA, fingerprintB)})),
        CompanionRequestState::of(Case::running));
    EXPECT_EQ(headState(headFor(bookmarkA, requestA),
                        pageOf({jobFor(bookmarkA, requestA, fingerprintA, CompanionJobState::failed)})),
              CompanionRequestState::failed(Origin::job));

    CompanionHead reserved = headFor(bookmarkA, intakeOld);
    reserved.intakeReservation.emplace();
    reserved.intakeReservation->intakeID = intakeOld;
    reserved.intakeReservation->status = CompanionIntakeReservation::Status::failed;
    // The same failed case as above, but the origin tells a failed intake from a failed job.
    EXPECT_EQ(headState(reserved, {}), CompanionRequestState::failed(Origin::intake));
    reserved.intakeReservation->status = CompanionIntakeReservation::Status::fetching;
    EXPECT_EQ(headState(reserved, {}), CompanionRequestState::of(Case::fetching));
    // The reservation is set back to failed on purpose: a resolution for the same intake must
    // outrank it. The resolved request has no job or result on the empty page, hence syncing.
    reserved.intakeReservation->status = CompanionIntakeReservation::Status::failed;
    reserved.intakeResolution.emplace();
    reserved.intakeResolution->intakeID = intakeOld;
    reserved.intakeResolution->requestID = intakeOld;
    EXPECT_EQ(headState(reserved, {}), CompanionRequestState::of(Case::syncing));
}

TEST(CompanionRequestProgressTest, MergedEntriesAndTheirOrder)
{
    // No head for A; two entries of other bookmarks merged into A, the newer one completed on its own head.
    auto older = entryFor(intakeOld, bookmarkB, Status::sent, createdA);
    older.canonicalID = bookmarkA;
    auto newer = entryFor(intakeNew, bookmarkC, Status::expired, createdA.addingSeconds(5));
    newer.canonicalID = bookmarkA;
    const CompanionCachedPage page = pageOf({}, {headFor(bookmarkC, intakeNew, intakeNew)}, {resultFor(intakeNew)});
    // The older entry is still sent and the newer one has expired in the store, yet the completion
    // found through bookmark C's head and result decides, and the identifier is the newer entry's.
    EXPECT_EQ(resolve(bookmarkA, page, {}, {older, newer}, {}), of(Case::completed, intakeNew));
    // Without the completion the oldest live entry answers.
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {newer, older}, {}), of(Case::intakeWaiting, intakeOld));

    // Equal dates: ordered by identifier text.
    auto first = entryFor(intakeOld, bookmarkB, Status::pending);
    first.canonicalID = bookmarkA;
    auto second = entryFor(intakeNew, bookmarkC, Status::sent);
    second.canonicalID = bookmarkA;
    // The entries are passed in reverse so that input order cannot produce the answer. intakeOld
    // ends in 1 and sorts before intakeNew, which ends in 2; its pending status reads as sending,
    // where sent would read as intakeWaiting.
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {second, first}, {}), of(Case::sending, intakeOld));
}

TEST(CompanionRequestProgressTest, CancelledExpiredAndReceivedIntakes)
{
    auto a = entryFor(intakeOld, bookmarkA, Status::cancelled);
    auto b = entryFor(intakeNew, bookmarkA, Status::cancelled);
    a.cancellationAcknowledged = true;
    // One unacknowledged cancellation is enough to keep the bookmark in cancelling; cancelled
    // needs both entries acknowledged.
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {a, b}, {}), of(Case::cancelling));
    b.cancellationAcknowledged = true;
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {a, b}, {}), of(Case::cancelled));

    const auto expiredOld = entryFor(intakeOld, bookmarkA, Status::expired, createdA);
    const auto expiredNew = entryFor(intakeNew, bookmarkA, Status::expired, createdA.addingSeconds(1));
    // Among expired entries the newest answers, the opposite of live entries, where the oldest
    // does.
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {expiredNew, expiredOld}, {}),
              (Resolution{CompanionRequestState::expired(Origin::intake), intakeNew}));
    const CompanionCachedPage queuedHead = pageOf({jobFor(bookmarkA, requestA)}, {headFor(bookmarkA, requestA)});
    // A head with a queued job outranks an expired entry, and the identifier switches from the
    // intake to the request.
    EXPECT_EQ(resolve(bookmarkA, queuedHead, {}, {expiredOld}, {}), of(Case::queued, requestA));

    // A completed entry without a matching result on the page is still syncing.
    EXPECT_EQ(CompanionRequestProgress::entryState(entryFor(intakeOld, bookmarkA, Status::completed), {}, {}),
              CompanionRequestState::of(Case::syncing));

    const ShareCompanionIntake intake(intakeOld, bookmarkA, QStringLiteral("https://example.com/a"),
                                      QStringLiteral("Title"), std::nullopt, createdA, QStringLiteral("abc"), createdA,
                                      1);
    // An intake with no shared store entry is enough for a waiting state, reported under the
    // intake's own identifier.
    EXPECT_EQ(resolve(bookmarkA, {}, {}, {}, {intake}), of(Case::intakeWaiting, intakeOld));
}

}  // namespace
}  // namespace pellora::test
