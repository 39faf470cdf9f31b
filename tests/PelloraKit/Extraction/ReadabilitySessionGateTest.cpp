/*
 * Tests a gate that lets one session run at a time, and an arbiter that settles whether a session
 * was cancelled or timed out. A request either gets the permit at once or waits in a queue;
 * releasing the permit passes it to the longest waiting request. Requests run as coroutines on the
 * test's event loop, so the tests let the loop turn before they look at an outcome. Much of the
 * coverage is about cancellation: before the request, while it waits, and at the very moment of
 * the handover. The arbiter keeps the first outcome it is given.
 */
#include "PelloraKit/Extraction/ReadabilitySessionGate.h"
#include "PelloraKit/Extraction/ReadabilityTerminalOutcomeArbiter.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace pellora;
using namespace pellora::test;

namespace {

using Permit = ReadabilitySessionGate::Permit;

// One acquire running in the background; its outcome once it ended.
struct Request {
    // One stop source for each request, so a test can cancel a single waiter and leave the others
    // in the queue.
    std::stop_source stop;
    std::optional<Permit> permit;
    bool cancelled = false;
    bool ended = false;
};

// Takes both arguments by reference across a suspension, so the gate and the request must outlive
// the task. The tests declare them before the tasks, which are therefore destroyed first.
QCoro::Task<void> acquireInto(ReadabilitySessionGate& gate, Request& request)
{
    try {
        request.permit = co_await gate.acquire(request.stop.get_token());
    } catch (const CancellationError&) {
        request.cancelled = true;
    }
    // Set for a grant as well as for a cancellation, so waiting on it cannot hang when the result
    // is the other one; permit and cancelled tell them apart.
    request.ended = true;
}

// Starts the requests in order and lets each reach the queue.
std::vector<QCoro::Task<void>> enqueue(ReadabilitySessionGate& gate, std::initializer_list<Request*> requests)
{
    std::vector<QCoro::Task<void>> tasks;
    for (Request* request : requests)
        tasks.push_back(acquireInto(gate, *request));
    spinTurns();
    return tasks;
}

TEST(ReadabilitySessionGateTest, AFreeGateGrantsAtOnceAndWaitersAreServedInOrder)
{
    ReadabilitySessionGate gate;
    // An empty stop token can never be stopped, so this acquire ends only with a permit.
    const Permit holder = awaitTask(gate.acquire({}));
    EXPECT_EQ(gate.activePermitIdentifier(), holder.identifier());
    Request first, second, third;
    const auto tasks = enqueue(gate, {&first, &second, &third});
    EXPECT_EQ(gate.waiterCount(), 3u);
    // Waiting must not end early: the holder still has the permit.
    EXPECT_FALSE(first.ended);

    holder.release();
    // The release settles who is next, but that waiter's coroutine resumes in a later turn of the
    // loop.
    ASSERT_TRUE(spinUntil([&] { return first.ended; }));
    EXPECT_FALSE(second.ended);
    EXPECT_EQ(gate.activePermitIdentifier(), first.permit->identifier());
    first.permit->release();
    ASSERT_TRUE(spinUntil([&] { return second.ended; }));
    EXPECT_FALSE(third.ended);
    second.permit->release();
    ASSERT_TRUE(spinUntil([&] { return third.ended; }));
    third.permit->release();
    // With no one left in the queue, the last release leaves the gate free.
    EXPECT_FALSE(gate.activePermitIdentifier().has_value());
    EXPECT_NE(first.permit->identifier(), second.permit->identifier());
}

TEST(ReadabilitySessionGateTest, ACancelledWaiterLeavesTheQueueAndTheNextStillGetsThePermit)
{
    int observed = 0;
    ReadabilitySessionGate::TestingHooks hooks;
    hooks.onCancellationObserved = [&] { ++observed; };
    ReadabilitySessionGate gate(hooks);
    const Permit holder = awaitTask(gate.acquire({}));
    Request first, second, third;
    const auto tasks = enqueue(gate, {&first, &second, &third});

    // A stop callback runs on the thread that requests the stop, so this brings the cancellation
    // in from another thread. The join makes sure that the request has been made before the loop
    // turns.
    std::thread([&] { second.stop.request_stop(); }).join();
    ASSERT_TRUE(spinUntil([&] { return second.ended; }));
    EXPECT_TRUE(second.cancelled);
    EXPECT_EQ(observed, 1);
    // Only the cancelled waiter leaves; the first and third keep their places, and the holder
    // keeps its permit.
    EXPECT_EQ(gate.waiterCount(), 2u);
    EXPECT_EQ(gate.activePermitIdentifier(), holder.identifier());

    holder.release();
    ASSERT_TRUE(spinUntil([&] { return first.ended; }));
    first.permit->release();
    ASSERT_TRUE(spinUntil([&] { return third.ended; }));
    EXPECT_TRUE(third.permit.has_value());
}

TEST(ReadabilitySessionGateTest, AWaiterCancelledAtHandoverPassesThePermitOn)
{
    ReadabilitySessionGate gate;
    const Permit holder = awaitTask(gate.acquire({}));
    Request first, second;
    const auto tasks = enqueue(gate, {&first, &second});

    // Granted and stopped in the same turn, before the waiter resumes.
    holder.release();
    // The permit already belongs to the first waiter here, so its cancellation has to hand it on.
    // Otherwise the second waiter would never be served.
    first.stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return first.ended && second.ended; }));
    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(first.permit.has_value());
    ASSERT_TRUE(second.permit.has_value());
    EXPECT_EQ(gate.activePermitIdentifier(), second.permit->identifier());
    second.permit->release();
    EXPECT_FALSE(gate.activePermitIdentifier().has_value());
}

TEST(ReadabilitySessionGateTest, ACancelledHandoverWithoutWaitersFreesTheGate)
{
    ReadabilitySessionGate gate;
    const Permit holder = awaitTask(gate.acquire({}));
    Request waiter;
    const auto tasks = enqueue(gate, {&waiter});
    holder.release();
    waiter.stop.request_stop();
    ASSERT_TRUE(spinUntil([&] { return waiter.ended; }));
    EXPECT_TRUE(waiter.cancelled);
    // Further turns let any work still queued by the cancelled handover finish before the gate is
    // checked.
    spinTurns();
    EXPECT_FALSE(gate.activePermitIdentifier().has_value());
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(ReadabilitySessionGateTest, ADoubleOrStaleReleaseHandsOverOnce)
{
    ReadabilitySessionGate gate;
    const Permit holder = awaitTask(gate.acquire({}));
    Request first, second;
    const auto tasks = enqueue(gate, {&first, &second});
    holder.release();
    // By now the permit has moved to the first waiter. A second release through the old permit
    // must not take it away, or two sessions would run at once.
    holder.release();
    ASSERT_TRUE(spinUntil([&] { return first.ended; }));
    spinTurns();
    EXPECT_FALSE(second.ended);
    EXPECT_EQ(gate.activePermitIdentifier(), first.permit->identifier());
    first.permit->release();
    ASSERT_TRUE(spinUntil([&] { return second.ended; }));
    // The same rule for a permit that was itself received by handover: once released, it has no
    // effect on its successor.
    first.permit->release();
    EXPECT_EQ(gate.activePermitIdentifier(), second.permit->identifier());
}

TEST(ReadabilitySessionGateTest, AnAlreadyCancelledRequestTakesNothing)
{
    ReadabilitySessionGate gate;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(awaitTask(gate.acquire(stop.get_token())), CancellationError);
    EXPECT_FALSE(gate.activePermitIdentifier().has_value());

    // Repeats the attempt while the gate is held: the request must fail without entering the
    // queue.
    const Permit holder = awaitTask(gate.acquire({}));
    EXPECT_THROW(awaitTask(gate.acquire(stop.get_token())), CancellationError);
    EXPECT_EQ(gate.waiterCount(), 0u);
    holder.release();
}

TEST(ReadabilitySessionGateTest, RemovalWaitsForItsHookAndComesAfterTheEnqueue)
{
    // Shared with the hook, which waits on it, so the test decides when the removal may go on.
    auto hookDone = std::make_shared<Completion<void>>();
    int enqueued = 0;
    ReadabilitySessionGate::TestingHooks hooks;
    hooks.onWaiterEnqueued = [&] { ++enqueued; };
    hooks.beforeCancellationRemoval = [hookDone]() -> QCoro::Task<void> { co_await hookDone->wait(); };
    ReadabilitySessionGate gate(hooks);
    const Permit holder = awaitTask(gate.acquire({}));
    Request waiter;
    const auto tasks = enqueue(gate, {&waiter});
    EXPECT_EQ(enqueued, 1);
    waiter.stop.request_stop();
    // Ten turns give a removal that ignored its hook the chance to show; the waiter must still be
    // in the queue.
    spinTurns(10);
    EXPECT_FALSE(waiter.ended);
    EXPECT_EQ(gate.waiterCount(), 1u);
    hookDone->complete();
    ASSERT_TRUE(spinUntil([&] { return waiter.ended; }));
    EXPECT_TRUE(waiter.cancelled);
    EXPECT_EQ(gate.waiterCount(), 0u);
    holder.release();
}

TEST(ReadabilitySessionGateTest, TheSharedGateIsOneInstance)
{
    EXPECT_EQ(&ReadabilitySessionGate::shared(), &ReadabilitySessionGate::shared());
}

TEST(ReadabilityTerminalOutcomeArbiterTest, TheFirstOutcomeWins)
{
    using Outcome = ReadabilityTerminalOutcomeArbiter::Outcome;
    // Runs both orders, so neither outcome has precedence by its kind.
    for (const Outcome first : {Outcome::cancelled, Outcome::timedOut}) {
        const Outcome second = first == Outcome::cancelled ? Outcome::timedOut : Outcome::cancelled;
        ReadabilityTerminalOutcomeArbiter arbiter;
        EXPECT_FALSE(arbiter.outcome().has_value());
        EXPECT_TRUE(arbiter.resolve(first));
        EXPECT_FALSE(arbiter.resolve(second));
        // Reporting the winning outcome again still returns true: the result says whether this
        // outcome stands, not whether the call was the first.
        EXPECT_TRUE(arbiter.resolve(first));
        EXPECT_EQ(arbiter.outcome(), first);
    }
}

}  // namespace
