/*
 * Checks how a session derives its intake rows, and a bookmark's request state, from what it
 * currently holds. Each example fills a State with received intakes, a cached page, shared-store
 * entries and pending outbox commands, and the loop pushes all four into one session before
 * comparing intakeRows with the expected list. The session is reused between examples, so even
 * empty values have to be set or an earlier example would leak into the next. The last test
 * follows one bookmark as first the cache and then the outbox change.
 */
#include "tests/fixtures/PelloraMac/CompanionSessionFixture.h"

namespace pellora::test {
namespace {

using Case = CompanionRequestState::Case;
using Row = CompanionSession::IntakeRow;

// An intake's id doubles as the request id of the job, head or result that follows from it. That
// is why intakeOne is also passed to jobFor, headOf and resultOf below, and why otherRequest has
// to be a different id.
const QUuid intakeOne = uuid("11111111-0000-4000-8000-000000000001");
const QUuid intakeTwo = uuid("22222222-0000-4000-8000-000000000002");
const QUuid otherRequest = uuid("33333333-0000-4000-8000-000000000003");
const QUuid bookmarkOne = uuid("44444444-0000-4000-8000-000000000004");
const QUuid bookmarkTwo = uuid("55555555-0000-4000-8000-000000000005");
// When one request has several sources, the time in its row shows which one won: sharedLate comes
// from the received intake, sharedEarly from the cancelled entry and reserved from the
// reservation. sharedEarly also dates the second intake in the ordering example, 50 seconds before
// sharedLate.
const Date sharedEarly = Date(731290000);
const Date sharedLate = Date(731290050);
const Date reserved = Date(731290070);

// What the session holds after a reload, written directly.
struct State {
    std::vector<ShareCompanionIntake> received;
    // Starts as the empty page, so an example that sets only heads or only jobs says nothing about
    // the other parts.
    CompanionCachedPage cache = CompanionCachedPage::empty();
    std::vector<SharedCompanionStore::Entry> entries;
    std::vector<CompanionOutboxEntry> pending;
};

// Only the values that an expected row repeats are parameters; the remaining arguments are the
// same for each intake.
ShareCompanionIntake received(const QUuid& id, const QUuid& bookmark, Date createdAt, const QString& title)
{
    return ShareCompanionIntake(id, bookmark, QStringLiteral("https://example.com/shared"), title, std::nullopt,
                                createdAt, QStringLiteral("_scope"), Date(731280000), 1);
}

// Builds a head that names `current` as the request of its bookmark and has no reservation or
// result; callers add those where an example needs them.
CompanionHead headOf(const QUuid& bookmark, const QUuid& current, bool cancelled = false)
{
    return CompanionHead::make(bookmark, current, 1, std::nullopt, cancelled);
}

// The intake is both the head's current request and the reservation's intake, so the two agree and
// the reservation counts for this bookmark.
CompanionHead reservedHead(const QUuid& bookmark, const QUuid& intake,
                           CompanionIntakeReservation::Status status = CompanionIntakeReservation::Status::fetching)
{
    CompanionHead head = headOf(bookmark, intake);
    CompanionIntakeReservation reservation;
    reservation.intakeID = intake;
    // Can be random because no expected row contains it.
    reservation.attemptID = Uuid::random();
    reservation.ownerGeneration = 3;
    reservation.sharedAt = reserved;
    reservation.payloadDigest = QString(64, QLatin1Char('a'));
    reservation.status = status;
    // A reason is given only for the failed status; fetching and expired reservations leave it
    // unset.
    if (status == CompanionIntakeReservation::Status::failed)
        reservation.failure = CompanionIntakeReservation::Failure::unavailableSource;
    head.intakeReservation = reservation;
    return head;
}

CompanionJob jobFor(const QUuid& request, const QUuid& bookmark)
{
    return jobOf(phoneD, request, bookmark);
}

// With `acknowledged` unset the cancellation counts as still on its way and yields a row; with
// true it yields none. No title is set here, so a title in the row has to come from a received
// intake with the same id.
SharedCompanionStore::Entry cancelledEntry(const QUuid& id, const QUuid& bookmark,
                                           std::optional<bool> acknowledged = std::nullopt)
{
    SharedCompanionStore::Entry entry;
    entry.id = id;
    entry.bookmarkID = bookmark;
    entry.accountScope = QStringLiteral("_scope");
    entry.createdAt = sharedEarly;
    entry.automaticSince = Date(731280000);
    entry.status = SharedCompanionStore::Status::cancelled;
    entry.cancellationAcknowledged = acknowledged;
    return entry;
}

CompanionOutboxEntry cancelling(const QUuid& bookmark, const QUuid& request)
{
    return CompanionOutboxEntry{Uuid::random(), CompanionCommand::cancel(bookmark, request)};
}

class CompanionSessionIntakeRowsTest : public SessionFixture {};

TEST_F(CompanionSessionIntakeRowsTest, RowsComeFromTheReceivedIntakesTheReservationsAndThePendingCancellations)
{
    // The lambdas in the table capture this by reference, so it must live as long as the table
    // does.
    const QString shared = QStringLiteral("Shared title");
    struct Example {
        const char* name;
        std::function<void(State&)> setUp;
        std::vector<Row> rows;
    };
    const std::vector<Example> examples{
        {"nothing", [](State&) {}, {}},
        {"received intakes, oldest first",
         [&](State& s) {
             // Stored newest first on purpose: the expected rows have 731290000 before 731290050,
             // which shows that the session sorts by time and does not keep the given order.
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared),
                           received(intakeTwo, bookmarkTwo, sharedEarly, QStringLiteral("Two"))};
         },
         {{intakeTwo, bookmarkTwo, QStringLiteral("Two"), CompanionRequestState::of(Case::intakeWaiting), sharedEarly},
          {intakeOne, bookmarkOne, shared, CompanionRequestState::of(Case::intakeWaiting), sharedLate}}},
        {"an intake that became a job",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             // The job carries the intake's id, so the request is already represented and a
             // waiting row would show it twice.
             s.cache.jobs = {jobFor(intakeOne, bookmarkOne)};
         },
         {}},
        {"an intake whose head points at another request",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             s.cache.heads = {headOf(bookmarkOne, otherRequest)};
         },
         {}},
        {"an intake whose head is cancelled",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             // The head names this very intake, so it is the cancelled flag alone that removes the
             // row.
             s.cache.heads = {headOf(bookmarkOne, intakeOne, true)};
         },
         {}},
        {"a head of another bookmark does not matter",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             s.cache.heads = {headOf(bookmarkTwo, otherRequest)};
         },
         {{intakeOne, bookmarkOne, shared, CompanionRequestState::of(Case::intakeWaiting), sharedLate}}},
        {"a reservation replaces the intake's row and keeps its title",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             // Both sources describe intakeOne, yet one row results: state and time come from the
             // reservation (731290070, not 731290050) and the title from the received intake.
             s.cache.heads = {reservedHead(bookmarkOne, intakeOne)};
         },
         {{intakeOne, bookmarkOne, shared, CompanionRequestState::of(Case::fetching), reserved}}},
        {"a failed reservation without a received intake",
         [&](State& s) {
             // With no received intake to take a title from, the row has none. The failed state
             // records the intake as its origin.
             s.cache.heads = {reservedHead(bookmarkOne, intakeOne, CompanionIntakeReservation::Status::failed)};
         },
         {{intakeOne, bookmarkOne, std::nullopt, CompanionRequestState::failed(CompanionRequestIssueOrigin::intake),
           reserved}}},
        {"an expired reservation",
         [&](State& s) {
             s.cache.heads = {reservedHead(bookmarkOne, intakeOne, CompanionIntakeReservation::Status::expired)};
         },
         {{intakeOne, bookmarkOne, std::nullopt, CompanionRequestState::expired(CompanionRequestIssueOrigin::intake),
           reserved}}},
        {"a reservation whose job is cached",
         [&](State& s) {
             s.cache.heads = {reservedHead(bookmarkOne, intakeOne)};
             // A cached job with the reservation's id removes the row, just as it does for a
             // received intake.
             s.cache.jobs = {jobFor(intakeOne, bookmarkOne)};
         },
         {}},
        {"a reservation whose request completed",
         [&](State& s) {
             CompanionHead head = reservedHead(bookmarkOne, intakeOne);
             // The head's last result and the cached result both carry the intake's id, so the
             // request counts as finished although the reservation is still present.
             head.lastResultID = intakeOne;
             s.cache.heads = {head};
             s.cache.results = {resultOf(phoneD, intakeOne)};
         },
         {}},
        {"a cancellation on its way",
         [&](State& s) { s.entries = {cancelledEntry(intakeOne, bookmarkOne)}; },
         {{intakeOne, bookmarkOne, std::nullopt, CompanionRequestState::of(Case::cancelling), sharedEarly}}},
        {"a cancellation on its way keeps the received intake's title",
         [&](State& s) {
             s.received = {received(intakeOne, bookmarkOne, sharedLate, shared)};
             // The cancellation outranks the waiting intake: its state and its time (731290000)
             // are used, and only the title is kept from the intake.
             s.entries = {cancelledEntry(intakeOne, bookmarkOne)};
         },
         {{intakeOne, bookmarkOne, shared, CompanionRequestState::of(Case::cancelling), sharedEarly}}},
        {"an acknowledged cancellation",
         [&](State& s) { s.entries = {cancelledEntry(intakeOne, bookmarkOne, true)}; },
         {}},
        {"a cancellation whose head names another request",
         [&](State& s) {
             s.entries = {cancelledEntry(intakeOne, bookmarkOne)};
             // The bookmark has moved on to another request, so the old cancellation gets no row,
             // even though a cancel command for the newer request is pending.
             s.cache.heads = {headOf(bookmarkOne, otherRequest)};
             s.pending = {cancelling(bookmarkOne, otherRequest)};
         },
         {}},
        {"a cancellation whose head names it",
         [&](State& s) {
             s.entries = {cancelledEntry(intakeOne, bookmarkOne)};
             s.cache.heads = {headOf(bookmarkOne, intakeOne)};
             s.pending = {cancelling(bookmarkOne, intakeOne)};
         },
         {{intakeOne, bookmarkOne, std::nullopt, CompanionRequestState::of(Case::cancelling), sharedEarly}}},
        {"a cancellation whose live head names it and whose job is cached",
         [&](State& s) {
             s.entries = {cancelledEntry(intakeOne, bookmarkOne)};
             s.cache.heads = {headOf(bookmarkOne, intakeOne)};
             // Differs from the previous example only by this job, which is enough to drop the
             // row.
             s.cache.jobs = {jobFor(intakeOne, bookmarkOne)};
             s.pending = {cancelling(bookmarkOne, intakeOne)};
         },
         {}},
    };
    const auto session = phone(phoneD);
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        State state;
        example.setUp(state);
        // All four setters run before intakeRows is read, because a row can depend on several of
        // them at once.
        session->setReceivedIntakes(state.received);
        session->setCache(state.cache);
        session->setIntakeEntries(state.entries);
        session->setPending(state.pending);
        EXPECT_EQ(session->intakeRows(), example.rows);
    }
}

TEST_F(CompanionSessionIntakeRowsTest, TheRequestStateIsTheDerivedProgressOfTheBookmark)
{
    const auto session = phone(phoneD);
    EXPECT_EQ(session->requestState(bookmarkOne), CompanionRequestState::of(Case::notRequested));
    // The page is built in a lambda that is called at once, so the session receives a finished
    // page and goes from notRequested to queued in a single change.
    session->setCache([] {
        CompanionCachedPage page = CompanionCachedPage::empty();
        page.jobs = {jobFor(requestA, bookmarkOne)};
        page.heads = {headOf(bookmarkOne, requestA)};
        return page;
    }());
    EXPECT_EQ(session->requestState(bookmarkOne), CompanionRequestState::of(Case::queued));
    // The cache still says queued; only the pending command changes, and it takes precedence.
    session->setPending({cancelling(bookmarkOne, requestA)});
    EXPECT_EQ(session->requestState(bookmarkOne), CompanionRequestState::of(Case::cancelling)) << "the outbox counts";
}

}  // namespace
}  // namespace pellora::test
