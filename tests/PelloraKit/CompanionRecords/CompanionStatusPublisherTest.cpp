/*
 * Checks when a status is really saved and when the publisher holds it back. Publish returns true
 * after a save, false when the status is throttled, delayed or overlaps a running save, and throws
 * when the save fails or is cancelled. A successful save updates the last published status and
 * clears the retry time; a failed one leaves the last status alone. The fixture supplies a manual
 * clock and a save function that records statuses or fails once on request.
 */
#include "tests/fixtures/PelloraKit/CompanionFixtures.h"

#include "PelloraKit/CompanionRecords/CompanionStatusPublisher.h"
#include "PelloraKit/CompanionRecords/CompanionTransportFailure.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/ManualClock.h"
#include "tests/support/AsyncTestSupport.h"

namespace pellora {
namespace {

using namespace test;

// The clock is declared before the publisher because members are built in that order and the
// publisher is constructed from it.
class CompanionStatusPublisherTest : public ::testing::Test {
protected:
    ManualClock clock{Date(731290000)};
    CompanionStatusPublisher publisher{clock};
    std::vector<CompanionStatus> saved;
    std::optional<CompanionTransportFailure> nextFailure;

    CompanionStatusPublisher::Save save()
    {
        return [this](CompanionStatus status, std::stop_token) -> QCoro::Task<void> {
            // Taking the failure out before throwing makes it apply to one save only, so the next
            // one succeeds without a reset.
            if (auto failure = std::exchange(nextFailure, std::nullopt))
                throw *failure;
            saved.push_back(status);
            co_return;
        };
    }
    // The offset moves the time inside the status, not the clock, which stays at its starting
    // value.
    bool publish(double at, const char* state = "ready", const QUuid& mac = macA)
    {
        return awaitTask(publisher.publish(CompanionStatus::make(mac, Date(731290000 + at), QString::fromLatin1(state)),
                                           save(), {}));
    }
    void failRetryingAfter(double at, double seconds)
    {
        nextFailure = CompanionTransportFailure::retryAfter(seconds);
        EXPECT_THROW(publish(at, "failing-save"), CompanionTransportFailure);
    }
};

TEST_F(CompanionStatusPublisherTest, ThrottlesAnUnchangedStateForSixtySeconds)
{
    // Sixty seconds after the last save is enough, 59.9 is not. A new state or another Mac goes
    // through at once, and so does a time earlier than the last one; without that, setting a clock
    // back would block publishing until it caught up.
    EXPECT_TRUE(publish(0));
    EXPECT_FALSE(publish(59.9));
    EXPECT_TRUE(publish(60));
    EXPECT_EQ(saved.size(), 2u);
    EXPECT_TRUE(publish(61, "running"));
    EXPECT_TRUE(publish(62, "running", macB));
    EXPECT_TRUE(publish(10, "running", macB));  // clock set back
    EXPECT_EQ(publisher.lastPublished()->lastResponseAt, Date(731290010));

    // One second after the last save with the same Mac and state. The new display name does not
    // count as a change, so it has to wait.
    CompanionStatus withName = CompanionStatus::make(macB, Date(731290011), QStringLiteral("running"));
    withName.displayName = QStringLiteral("Other name");
    EXPECT_FALSE(awaitTask(publisher.publish(withName, save(), {})));
}

TEST_F(CompanionStatusPublisherTest, OneSaveAtATime)
{
    Completion<void> gate;  // holds the save in flight until completed
    int calls = 0;
    auto slowSave = [&](CompanionStatus, std::stop_token) -> QCoro::Task<void> {
        ++calls;
        co_await gate.wait();
    };
    bool firstResult = false;
    bool firstDone = false;
    // A named coroutine lambda: its captures must outlive the suspended call.
    auto runFirst = [&]() -> QCoro::Task<void> {
        firstResult
            = co_await publisher.publish(CompanionStatus::make(macA, Date(1), QStringLiteral("ready")), slowSave, {});
        firstDone = true;
    };
    // A QCoro task starts running at once, so on return the first save is already waiting at the
    // gate.
    auto first = runFirst();
    EXPECT_TRUE(publisher.isPublishing());
    // The changed state would pass the throttle, so it is the running save that turns this one
    // away. It is dropped, not queued: the save is not called again and the last status stays
    // "ready".
    EXPECT_FALSE(
        awaitTask(publisher.publish(CompanionStatus::make(macA, Date(2), QStringLiteral("running")), slowSave, {})));
    EXPECT_EQ(calls, 1);
    gate.complete();
    ASSERT_TRUE(spinUntil([&] { return firstDone; }));
    EXPECT_TRUE(firstResult);
    EXPECT_FALSE(publisher.isPublishing());
    ASSERT_TRUE(publisher.lastPublished());
    EXPECT_EQ(publisher.lastPublished()->stateRaw, QStringLiteral("ready"));
}

TEST_F(CompanionStatusPublisherTest, RetryAfterHoldsBackLaterStatuses)
{
    // Pairs of requested and applied delay. Anything below one second is raised to 1, 120 is kept,
    // and infinity or NaN becomes 60.
    const std::vector<std::pair<double, double>> cases{{0.25, 1}, {-5, 1}, {120, 120}, {INFINITY, 60}, {NAN, 60}};
    for (const auto& [seconds, delay] : cases) {
        failRetryingAfter(0, seconds);
        EXPECT_EQ(publisher.retryAt(), clock.now().addingSeconds(delay)) << seconds;
        EXPECT_FALSE(publisher.isPublishing());
        // A retry time left over would make the next publish return false without reaching the
        // save, so the expected exception would not come.
        publisher = CompanionStatusPublisher(clock);  // the next case starts afresh
    }

    failRetryingAfter(0, 30);  // retryAt = clock + 30 = +30 on the status timeline
    EXPECT_FALSE(publish(29.9, "running"));
    EXPECT_TRUE(publish(30, "running"));
    EXPECT_EQ(publisher.retryAt(), Date::distantPast());
}

TEST_F(CompanionStatusPublisherTest, OtherFailuresLeaveTheRetryTimeAndLastStatus)
{
    EXPECT_TRUE(publish(0));
    // A failure without a delay sets no retry time. Had the failed "running" been remembered as
    // published, the attempt one second later would be throttled instead of saved.
    nextFailure = CompanionTransportFailure(CompanionTransportFailure::Case::conflict);
    EXPECT_THROW(publish(1, "running"), CompanionTransportFailure);
    EXPECT_EQ(publisher.retryAt(), Date::distantPast());
    EXPECT_EQ(publisher.lastPublished()->stateRaw, QStringLiteral("ready"));
    EXPECT_FALSE(publisher.isPublishing());
    EXPECT_TRUE(publish(2, "running"));
}

TEST_F(CompanionStatusPublisherTest, CancelledBeforeTheSave)
{
    std::stop_source stop;
    // The stop is requested before publishing begins, so the save must not run, and the busy flag
    // must not stay set and block later calls.
    stop.request_stop();
    EXPECT_THROW(awaitTask(publisher.publish(CompanionStatus::make(macA, Date(1), QStringLiteral("ready")), save(),
                                             stop.get_token())),
                 CancellationError);
    EXPECT_TRUE(saved.empty());
    EXPECT_FALSE(publisher.isPublishing());
    EXPECT_FALSE(publisher.lastPublished());
}

}  // namespace
}  // namespace pellora
