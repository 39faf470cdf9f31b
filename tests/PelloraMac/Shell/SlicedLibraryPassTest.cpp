/*
 * Runs a long job as slices on the event loop and checks when slices run, how a pass ends and when
 * progress should be shown. The fixture's start() supplies a slice that counts itself and asks for
 * more until the wanted number is reached, and an end callback that keeps the error, if there is
 * one. Tests turn the event loop by hand, and the time for progress comes from a manual clock.
 */
#include "PelloraMac/Shell/SlicedLibraryPass.h"

#include "platform/foundation/ManualMonotonicClock.h"
#include "tests/support/AsyncTestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace pellora::test {
namespace {

struct SliceFailure : std::runtime_error {
    SliceFailure() : std::runtime_error("slice failed") {}
};

class SlicedLibraryPassTest : public ::testing::Test {
protected:
    ManualMonotonicClock clock;
    SlicedLibraryPass pass{clock};
    // The slices compare this counter with their limits, so a test that starts a second pass must
    // set it back to 0 first.
    int ran = 0;
    int ends = 0;
    std::exception_ptr error;

    // A pass of `slices` slices; the one numbered `failing` (from 1) throws.
    bool start(int slices, int failing = 0)
    {
        return pass.start(
            QStringLiteral("import"),
            [this, slices, failing] {
                ++ran;
                // The count is raised first and is at least 1 here, so the default failing = 0
                // never throws.
                if (ran == failing)
                    throw SliceFailure();
                // True asks for another slice. With 4 slices, runs 1 to 3 return true and run 4
                // returns false, which ends the pass.
                return ran < slices;
            },
            [this](std::exception_ptr ended) {
                ++ends;
                error = ended;
            });
    }
};

TEST_F(SlicedLibraryPassTest, RunsOneSlicePerTurnTheFirstAtOnce)
{
    ASSERT_TRUE(start(4));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(pass.isRunning());
    EXPECT_FALSE(start(2)) << "one pass at a time";
    for (int turn = 2; turn <= 4; ++turn) {
        bool between = false;
        // A zero timer queued before the turn must fire in that same turn, which shows that the
        // pass leaves room for other events between its slices.
        QTimer::singleShot(0, [&] { between = true; });
        QCoreApplication::processEvents();
        EXPECT_TRUE(between) << turn;
        EXPECT_EQ(ran, turn);
    }
    EXPECT_FALSE(pass.isRunning());
    EXPECT_EQ(pass.slicesDone(), 0);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(error);
}

TEST_F(SlicedLibraryPassTest, HowAPassEnds)
{
    struct Case {
        const char* name;
        int slices;
        int failing;
        bool stopped;
        int ran;
        int ends;
        bool failed;
    };
    // A finished or failed pass calls the end callback once, with the error if a slice threw. A
    // stopped pass never calls it.
    const Case cases[] = {
        {"a single slice ends within the call", 1, 0, false, 1, 1, false},
        {"a throwing first slice", 3, 1, false, 1, 1, true},
        {"a throwing later slice", 3, 2, false, 2, 1, true},
        {"stopped after the first slice", 3, 0, true, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ran = ends = 0;
        error = nullptr;
        // start() returns true even when the first slice throws or is the last: the error goes to
        // the end callback and doesn't leave the call.
        ASSERT_TRUE(start(c.slices, c.failing));
        if (c.stopped)
            pass.stop();
        spinTurns(5);
        EXPECT_FALSE(pass.isRunning());
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(ends, c.ends);
        EXPECT_EQ(bool(error), c.failed);
        if (error) {
            EXPECT_THROW(std::rethrow_exception(error), SliceFailure);
        }
    }
}

// Only the injected clock decides when progress is due, however many slices ran.
TEST_F(SlicedLibraryPassTest, ProgressIsDueAfterHalfASecondOfTheClock)
{
    bool holding = true;
    ASSERT_TRUE(pass.start(QStringLiteral("consolidate"), [&] { return holding; }));
    EXPECT_EQ(pass.kind(), QStringLiteral("consolidate"));
    spinTurns(3);
    EXPECT_FALSE(pass.isProgressDue());
    // One millisecond short of the delay, progress isn't due although at least three slices have
    // run; the last millisecond alone makes it due.
    clock.advance(SlicedLibraryPass::progressDelay - std::chrono::milliseconds(1));
    spinTurns(3);
    EXPECT_FALSE(pass.isProgressDue());
    EXPECT_GE(pass.slicesDone(), 3);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(pass.isProgressDue());
    // The next slice now returns false and ends the pass, after which progress is no longer due
    // even though the clock stays past the delay.
    holding = false;
    spinTurns(3);
    EXPECT_FALSE(pass.isRunning());
    EXPECT_FALSE(pass.isProgressDue());
}

}  // namespace
}  // namespace pellora::test
