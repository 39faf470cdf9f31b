/*
 * Launches the app object over a test environment and checks which controller, dashboard, settings
 * window and quit path follow from the arguments. No arguments give a real session with a
 * controller, -uiTesting alone gives neither, and adding -companionUITesting gives a preview
 * session with a started controller. Quits are counted through injected exits, and asynchronous
 * steps are awaited by spinning the event loop until a condition holds. The current controller is
 * reachable through a static function, so an app has to be gone before the next test launches its
 * own.
 */
#include "PelloraMac/PelloraMacApp.h"

#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/AppLocalization.h"
#include "PelloraMac/Shell/CompanionMacAppDelegate.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/UI/CompanionMenuBarView.h"
#include "PelloraMac/UI/CompanionPreferencesView.h"
#include "PelloraMac/UI/CompanionUnavailableView.h"
#include "tests/fixtures/PelloraMac/AppEnvironmentFixture.h"
#include "tests/support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace pellora {
namespace {

// Counts what the quit coordinator calls at the end of a quit, which lets a test tell an orderly
// exit from an immediate one and carry on afterwards.
struct Exits {
    int orderly = 0;
    int immediate = 0;
};

// The app is declared last because its environment comes from the fixture and its exit callbacks
// write to `exits` through `this`; both must outlive it.
class PelloraMacAppTest : public testing::Test {
protected:
    test::AppEnvironmentFixture fixture;
    Exits exits;
    std::unique_ptr<PelloraMacApp> app;

    ~PelloraMacAppTest() override
    {
        // The app is destroyed here and not with the members, so that the event loop can still
        // turn while the fixture exists and work left over from the teardown can end.
        app.reset();
        test::spinTurns(20);
    }

    // The returned reference is valid until `app` is reset.
    PelloraMacApp& launch(QStringList arguments = {})
    {
        app = std::make_unique<PelloraMacApp>(
            fixture.make(std::move(arguments)),
            QuitCoordinator::Exits{[this] { ++exits.orderly; }, [this] { ++exits.immediate; }});
        return *app;
    }
};

TEST_F(PelloraMacAppTest, ThePrimarySessionIsStartedByTheControllerWhichAnswersTheQuit)
{
    PelloraMacApp& launched = launch();
    CompanionMacController* controller = launched.controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(CompanionMacController::current(), controller);
    // Compares addresses: the controller must run the very session the dependencies hold, not a
    // second one.
    EXPECT_EQ(&controller->session(), launched.dependencies().companion().get());
    EXPECT_EQ(controller->inboxImporter(), launched.dependencies().inboxImporter());
    EXPECT_TRUE(controller->hasLegacyLibraryExporter());
    EXPECT_TRUE(controller->started());
    EXPECT_EQ(controller->installationRoot(),
              launched.dependencies().environment().paths.applicationSupport() + QStringLiteral("/Companion/Models"));
    // Started: its first round finds no account in the scratch home.
    ASSERT_TRUE(test::spinUntil(
        [&] { return controller->session().connectionState() == CompanionConnectionState::accountUnavailable; }));
    // This build updates through the package manager: no update wrapper, so no update controls.
    EXPECT_EQ(launched.updater(), nullptr);

    launched.quitCoordinator().requestQuit();
    // Requesting the quit does not finish it; the session has to stop first, so the exit is
    // awaited. By then the controller is shutting down and the session has stopped.
    ASSERT_TRUE(test::spinUntil([&] { return exits.orderly == 1; }));
    EXPECT_TRUE(controller->isShuttingDown());
    EXPECT_TRUE(controller->session().isStopped());
    EXPECT_EQ(exits.immediate, 0);

    // Torn down after the quit: nothing keeps the controller (nor its session) alive.
    const std::weak_ptr<CompanionMacController> held = controller->weak_from_this();
    // The weak pointers are taken before the reset, because `controller` and `launched` both
    // dangle after it.
    const std::weak_ptr<CompanionSession> session = launched.dependencies().companion();
    app.reset();
    test::spinTurns(20);
    EXPECT_TRUE(held.expired());
    EXPECT_TRUE(session.expired());
    EXPECT_EQ(CompanionMacController::current(), nullptr);
}

TEST_F(PelloraMacAppTest, WithoutASessionThereIsNoControllerAndTheQuitIsAtOnce)
{
    PelloraMacApp& launched = launch({"-uiTesting"});
    EXPECT_EQ(launched.controller(), nullptr);
    EXPECT_EQ(CompanionMacController::current(), nullptr);
    // Without a controller the returned function is empty, so a caller has to test it before
    // calling it.
    EXPECT_FALSE(PelloraMacApp::currentControllerShutdown());
    launched.quitCoordinator().requestQuit();
    ASSERT_TRUE(test::spinUntil([&] { return exits.orderly == 1; }));
    // There is no controller to shut down, so the orderly exit comes without the delegate entering
    // its terminating state.
    EXPECT_FALSE(launched.appDelegate().terminating());
}

TEST_F(PelloraMacAppTest, APreviewCompanionGetsAStartedControllerThatTouchesNoSystemService)
{
    PelloraMacApp& launched = launch({"-uiTesting", "-companionUITesting"});
    CompanionMacController* controller = launched.controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->session().isPreview());
    EXPECT_TRUE(controller->started());
    EXPECT_FALSE(controller->preparing());
    EXPECT_FALSE(controller->inboxImporter());
    // The autostart entry would be a file under the scratch home's config folder; its absence
    // shows that starting a preview does not register a login item.
    EXPECT_FALSE(QFile::exists(fixture.home.path() + QStringLiteral("/config/autostart")));
}

TEST_F(PelloraMacAppTest, ThePreviewDashboardIsTheMenuInTheAppsTextsAndFeedsTheTrayCount)
{
    PelloraMacApp& launched = launch({"-uiTesting", "-companionUITesting"});
    launched.showScenes();  // offscreen: the window
    ASSERT_TRUE(test::spinUntil([&] { return launched.dashboard()->isVisible(); }));
    const auto* menu = launched.dashboard()->findChild<CompanionMenuBarView*>();
    ASSERT_NE(menu, nullptr);
    test::spinTurns(5);
    EXPECT_EQ(menu->middle(), CompanionMenuBarView::Middle::pipeline);
    EXPECT_EQ(launched.dashboard()->width(), CompanionMenuBarView::fixedWidth);
    // The preview's failed request needs the user.
    EXPECT_EQ(launched.attentionCount(), 1);

    // The button is found by its object name and its text compared through the localization
    // lookup, so the test does not depend on the language. The click must end in the same orderly
    // exit as a direct quit request.
    auto* quit = menu->findChild<QPushButton*>(QStringLiteral("companion-quit"));
    EXPECT_EQ(quit->accessibleName(), AppLocalization::localized("mac.companion.quit"));
    quit->click();
    ASSERT_TRUE(test::spinUntil([&] { return exits.orderly == 1; }));
}

TEST_F(PelloraMacAppTest, WithoutAControllerTheDashboardSaysTheCompanionIsUnavailable)
{
    PelloraMacApp& launched = launch({"-uiTesting"});
    // The dashboard's content is already built at launch, so it can be searched without showing
    // the scenes.
    EXPECT_NE(launched.dashboard()->findChild<CompanionUnavailableView*>(), nullptr);
    EXPECT_EQ(launched.dashboard()->findChild<CompanionMenuBarView*>(), nullptr);
}

TEST_F(PelloraMacAppTest, TheMenusSettingsButtonOpensOneSettingsWindowAndRaisesItAgain)
{
    PelloraMacApp& launched = launch({"-uiTesting", "-companionUITesting"});
    launched.showScenes();
    ASSERT_TRUE(test::spinUntil([&] { return launched.dashboard()->isVisible(); }));
    auto* button = launched.dashboard()->findChild<QPushButton*>(QStringLiteral("companion-settings"));
    ASSERT_NE(button, nullptr);
    // The settings window is made on first use: it is null until the button is clicked.
    EXPECT_EQ(launched.settingsWindow(), nullptr);
    button->click();
    CompanionPreferencesView* settings = launched.settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->tabs()->tabBar()->accessibleTabName(0), AppLocalization::localized("settings.mac.general"));
    // No updater in this build: the general page has no update section.
    EXPECT_EQ(settings->findChild<QWidget*>(QStringLiteral("mac-settings-updates")), nullptr);
    settings->close();
    launched.showSettings();
    // Closing must only hide the window. The same pointer comes back and is visible again, so
    // neither a second window nor a deleted one is involved.
    EXPECT_EQ(launched.settingsWindow(), settings);
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(PelloraMacAppTest, WithoutAControllerThereIsNoSettingsWindow)
{
    PelloraMacApp& launched = launch({"-uiTesting"});
    // Asking for the settings without a controller must do nothing, since there is no session for
    // the window to show.
    launched.showSettings();
    EXPECT_EQ(launched.settingsWindow(), nullptr);
}

TEST_F(PelloraMacAppTest, TheUpdaterReachesTheRegisteredControllersShutdown)
{
    PelloraMacApp& launched = launch();
    const auto shutdown = PelloraMacApp::currentControllerShutdown();
    ASSERT_TRUE(shutdown);
    // The shutdown is obtained from a static function, without a reference to the app, yet it has
    // to reach the controller of this launch and drain it.
    EXPECT_EQ(test::awaitTask(shutdown()), CompanionShutdownResult::drained);
    EXPECT_TRUE(launched.controller()->isShuttingDown());
}

}  // namespace
}  // namespace pellora
