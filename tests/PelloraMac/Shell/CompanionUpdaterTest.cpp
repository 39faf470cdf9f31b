/*
 * Tests CompanionUpdater against a fake framework that records what it is told and exposes the
 * delegate, so the tests can play the framework's side. They cover when an updater is allowed, how
 * delegate calls move the update flag, and how a relaunch request waits for the shutdown. That
 * last path runs from shouldPostponeRelaunch through the currentShutdown seam into a real
 * CompanionShutdown, and ends either in an alert or in the relaunch handler being called.
 */
#include "PelloraMac/Shell/CompanionUpdater.h"

#include "PelloraMac/Shell/CompanionShutdown.h"
#include "platform/foundation/ManualMonotonicClock.h"
#include "platform/foundation/TestProcess.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

namespace pellora {
namespace {

class FakeFramework final : public SoftwareUpdater {
public:
    Delegate* delegate = nullptr;
    std::function<void(bool)> observer;
    bool started = false;
    // Optional, so that a setting never sent differs from one sent as false.
    std::optional<bool> sendsProfile;

    bool isAvailable() const override { return true; }
    void setDelegate(Delegate* d) override { delegate = d; }
    void setSendsSystemProfile(bool sends) override { sendsProfile = sends; }
    void observeCanCheckForUpdates(std::function<void(bool)> o) override
    {
        // Reports true during registration itself, without waiting for start().
        observer = std::move(o);
        observer(true);
    }
    void start() override { started = true; }
    void checkForUpdates() override {}
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
};

TEST(CompanionUpdaterTest, TestLaunchesAndPreviewsAllowNoUpdater)
{
    QProcessEnvironment none;
    QProcessEnvironment previewsOn, previewsOff, bundle;
    // The previews variable is judged by its value: "1" rules the updater out and "0" does not.
    previewsOn.insert(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS"), QStringLiteral("1"));
    previewsOff.insert(QStringLiteral("XCODE_RUNNING_FOR_PREVIEWS"), QStringLiteral("0"));
    bundle.insert(QStringLiteral("XCTestBundlePath"), QString());
    EXPECT_TRUE(CompanionUpdater::isEnabled({}, none, false));
    EXPECT_TRUE(CompanionUpdater::isEnabled({}, previewsOff, false));
    EXPECT_FALSE(CompanionUpdater::isEnabled({QStringLiteral("-uiTesting")}, none, false));
    EXPECT_FALSE(CompanionUpdater::isEnabled({}, previewsOn, false));
    EXPECT_FALSE(CompanionUpdater::isEnabled({}, bundle, false));
    // The last argument alone is enough to refuse, even with no launch arguments and an empty
    // environment.
    EXPECT_FALSE(CompanionUpdater::isEnabled({}, none, true));
    EXPECT_TRUE(isTestProcess());  // the shared test main says so
    EXPECT_FALSE(DisabledUpdater().isAvailable());
}

TEST(CompanionUpdaterTest, FlagsFollowTheFramework)
{
    auto framework = std::make_shared<FakeFramework>();
    CompanionUpdater updater(framework, {});
    EXPECT_TRUE(framework->started);
    EXPECT_EQ(framework->sendsProfile, false);
    // Spins because the flag need not be set by the time the constructor returns, although the
    // fake reports at once.
    ASSERT_TRUE(test::spinUntil([&] { return updater.canCheckForUpdates(); }));
    // The update flag is the opposite of this argument: false raises it and true clears it.
    framework->delegate->willShowUpdate(false);
    EXPECT_TRUE(updater.updateAvailable());
    framework->delegate->willShowUpdate(true);
    EXPECT_FALSE(updater.updateAvailable());
    // Raises the flag again, so that the end of the session is what clears it below.
    framework->delegate->willShowUpdate(false);
    framework->delegate->willFinishUpdateSession();
    EXPECT_FALSE(updater.updateAvailable());
    EXPECT_TRUE(framework->delegate->supportsGentleScheduledUpdateReminders());
}

TEST(CompanionUpdaterTest, ABlockedShutdownAlertsOnceAndHoldsTheRelaunchUntilALaterAttempt)
{
    ManualMonotonicClock clock;
    CompanionShutdown shutdown(clock);
    int admissionBlocks = 0;
    bool checkpointFails = true;
    // The drain ends at once and the clock never moves, so checkpointFails alone decides between
    // blocked and drained.
    const auto runShutdown = [&]() -> QCoro::Task<CompanionShutdownResult> {
        return shutdown.prepare(
            std::chrono::seconds(5), [&] { ++admissionBlocks; },
            [&]() -> QCoro::Task<void> {
                if (checkpointFails)
                    throw test::SampleError();
                co_return;
            },
            []() -> QCoro::Task<void> { co_return; });
    };
    bool hasController = true;
    QStringList alerts;
    CompanionUpdater::Seams seams;
    // Asked again for a later relaunch request, which is why changing hasController below takes
    // effect. An empty function stands for having no shutdown to run.
    seams.currentShutdown = [&]() -> std::function<QCoro::Task<CompanionShutdownResult>()> {
        if (!hasController)
            return {};
        return runShutdown;
    };
    seams.showAlert = [&](QString message, QString) -> QCoro::Task<void> {
        alerts.append(message);
        co_return;
    };
    auto framework = std::make_shared<FakeFramework>();
    // Declared after the locals its seams capture by reference, so it is destroyed before them.
    CompanionUpdater updater(framework, seams);

    int relaunches = 0;
    // Returning true tells the framework to wait; the relaunch then happens only when the updater
    // calls the handler.
    EXPECT_TRUE(framework->delegate->shouldPostponeRelaunch([&] { ++relaunches; }));
    ASSERT_TRUE(test::spinUntil([&] { return alerts.size() == 1; }));
    // Extra turns give a second alert or a stray relaunch the chance to show up before the counts
    // are checked.
    test::spinTurns(10);
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_NE(alerts[0], QStringLiteral("mac.companion.updateBlocked"));  // a localised text
    EXPECT_EQ(relaunches, 0);
    EXPECT_EQ(admissionBlocks, 1);

    checkpointFails = false;
    EXPECT_TRUE(framework->delegate->shouldPostponeRelaunch([&] { ++relaunches; }));
    ASSERT_TRUE(test::spinUntil([&] { return relaunches == 1; }));
    // A second admission block proves that the blocked attempt was dropped and a new one ran.
    EXPECT_EQ(admissionBlocks, 2);
    EXPECT_EQ(alerts.size(), 1);

    // Without a controller the relaunch goes ahead at once.
    hasController = false;
    // Still postponed formally: the answer stays true and the updater calls the handler itself.
    EXPECT_TRUE(framework->delegate->shouldPostponeRelaunch([&] { ++relaunches; }));
    ASSERT_TRUE(test::spinUntil([&] { return relaunches == 2; }));
}

}  // namespace
}  // namespace pellora
