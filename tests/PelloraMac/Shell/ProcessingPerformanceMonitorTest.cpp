#include "PelloraMac/Shell/ProcessingPerformanceMonitor.h"

#include "PerformanceTraceBackEnd.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <string>
#include <thread>

namespace pellora {
namespace {

using namespace std::chrono_literals;
using Phase = ProcessingPerformanceMonitor::Phase;
using Measurement = test::PerformanceTraceBackEnd::Measurement;

QUuid bookmark(int n)
{
    return QUuid(quint32(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

TEST(ProcessingPerformanceMonitorTest, OneTracePerBookmarkEndedOnlyByItsOwnPhase)
{
    test::PerformanceTraceBackEnd backEnd;
    const auto monitor = backEnd.makeMonitor();
    const QUuid a = bookmark(1), b = bookmark(2);

    monitor->beginTrace(Phase::fetch, a);
    backEnd.clock.advance(2s);
    monitor->endTrace(Phase::extract, a);  // another phase: the fetch runs on
    EXPECT_EQ(monitor->activePhase(a), Phase::fetch);
    monitor->endTrace(Phase::fetch, b);  // another bookmark
    backEnd.clock.advance(1s);
    monitor->endTrace(Phase::fetch, a);
    EXPECT_EQ(backEnd.measurements, (std::vector<Measurement>{{QStringLiteral("article_fetch"), 3s}}));
    monitor->endTrace(Phase::fetch, a);  // already ended
    EXPECT_EQ(backEnd.measurements.size(), 1u);

    // A second start replaces the running trace, which is dropped without a measurement.
    monitor->beginTrace(Phase::extract, a);
    backEnd.clock.advance(5s);
    monitor->beginTrace(Phase::summarize, a);
    backEnd.clock.advance(4s);
    monitor->endTrace(Phase::extract, a);
    monitor->endTrace(Phase::summarize, a);
    EXPECT_EQ(backEnd.measurements.back(), (Measurement{QStringLiteral("article_summarize"), 4s}));
    EXPECT_EQ(backEnd.measurements.size(), 2u);

    // A discarded trace is never measured.
    monitor->beginTrace(Phase::fetch, b);
    monitor->discardTrace(b);
    monitor->endTrace(Phase::fetch, b);
    EXPECT_EQ(backEnd.measurements.size(), 2u);
    EXPECT_EQ(monitor->activeTraceCount(), 0);
}

TEST(ProcessingPerformanceMonitorTest, AtMostThirtyTwoTracesRunAtOnce)
{
    test::PerformanceTraceBackEnd backEnd;
    const auto monitor = backEnd.makeMonitor();
    for (int n = 0; n < ProcessingPerformanceMonitor::maximumActiveTraces; ++n)
        monitor->beginTrace(Phase::fetch, bookmark(n));
    EXPECT_EQ(backEnd.starts, 32);

    monitor->beginTrace(Phase::fetch, bookmark(32));
    EXPECT_EQ(backEnd.starts, 32);
    EXPECT_FALSE(monitor->activePhase(bookmark(32)));
    // A bookmark that already runs a trace gives its place to its next phase.
    monitor->beginTrace(Phase::extract, bookmark(0));
    EXPECT_EQ(monitor->activePhase(bookmark(0)), Phase::extract);

    monitor->endTrace(Phase::fetch, bookmark(1));
    monitor->beginTrace(Phase::fetch, bookmark(32));
    EXPECT_EQ(monitor->activePhase(bookmark(32)), Phase::fetch);
    EXPECT_EQ(monitor->activeTraceCount(), 32);
}

TEST(ProcessingPerformanceMonitorTest, SwitchingOffDropsRunningTracesAndStartsNone)
{
    test::PerformanceTraceBackEnd backEnd;
    const auto monitor = backEnd.makeMonitor();
    monitor->beginTrace(Phase::fetch, bookmark(1));
    monitor->setEnabled(false);
    EXPECT_EQ(backEnd.collectionSwitches, std::vector<bool>{false});
    EXPECT_EQ(monitor->activeTraceCount(), 0);
    monitor->endTrace(Phase::fetch, bookmark(1));
    monitor->beginTrace(Phase::fetch, bookmark(2));
    EXPECT_EQ(backEnd.starts, 1);
    EXPECT_TRUE(backEnd.measurements.empty());

    monitor->setEnabled(true);
    EXPECT_EQ(backEnd.collectionSwitches, (std::vector<bool>{false, true}));
    // A back end that gives no handle leaves no trace to end.
    backEnd.refusesTraces = true;
    monitor->beginTrace(Phase::fetch, bookmark(3));
    EXPECT_EQ(backEnd.starts, 2);
    EXPECT_EQ(monitor->activeTraceCount(), 0);

    test::PerformanceTraceBackEnd disabledBackEnd;
    const auto disabled = disabledBackEnd.makeMonitor(false);
    disabled->beginTrace(Phase::fetch, bookmark(1));
    EXPECT_EQ(disabledBackEnd.starts, 0);
}

// The lock covers the back end's closures: a collection switch asked for while a trace is being
// started waits until the start has returned, so it never interleaves with it.
TEST(ProcessingPerformanceMonitorTest, BackEndClosuresRunUnderTheLock)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool startEntered = false;
    bool switched = false;
    std::vector<std::string> order;
    ProcessingPerformanceMonitor monitor(
        true,
        [&](bool) {
            std::lock_guard guard(mutex);
            switched = true;
            order.push_back("switch");
            changed.notify_all();
        },
        [&](Phase) -> std::optional<ProcessingPerformanceMonitor::TraceHandle> {
            std::unique_lock guard(mutex);
            startEntered = true;
            changed.notify_all();
            // Without the monitor's lock around this closure the switch would run now.
            changed.wait_for(guard, 200ms, [&] { return switched; });
            order.push_back("start returns");
            return ProcessingPerformanceMonitor::TraceHandle{[] {}};
        });

    std::thread starter([&] { monitor.beginTrace(Phase::fetch, bookmark(1)); });
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [&] { return startEntered; });
    }
    std::thread switcher([&] { monitor.setEnabled(false); });
    starter.join();
    switcher.join();
    EXPECT_EQ(order, (std::vector<std::string>{"start returns", "switch"}));
}

}  // namespace
}  // namespace pellora
