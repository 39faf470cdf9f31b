/*
 * Drives the companion's settings window and its connection page as real widgets over controllers
 * from the fixture, and checks which sections, buttons and texts each state brings up. Widgets are
 * found by object name, and texts are compared with localization keys because the fixture's view
 * environment leaves them as keys. Changes made on a session or controller are given event loop
 * turns, through spinTurns or spinUntil, before the widgets are checked. The effect of a click is
 * read back from shared fixture state: the login item, the updater framework, the save panel and
 * the telemetry session.
 */
#include "PelloraMac/UI/CompanionPreferencesView.h"

#include "PelloraMac/UI/CompanionConnectionSettingsPage.h"
#include "PelloraMac/UI/CompanionSymbols.h"
#include "PelloraMac/UI/CompanionWidgets.h"
#include "tests/fixtures/PelloraMac/CompanionSettingsTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

namespace pellora::test {
namespace {

class CompanionPreferencesViewTest : public SettingsFixture {
public:
    // The caller owns the window through the returned pointer. A null updater leaves the update
    // section out; a real one is passed as a plain pointer, so declare it before the window and it
    // will be destroyed after it.
    std::unique_ptr<CompanionPreferencesView> window(const std::shared_ptr<CompanionMacController>& made,
                                                     CompanionUpdater* updater = nullptr)
    {
        auto built = std::make_unique<CompanionPreferencesView>(made, updater, telemetry, view);
        shown(built.get());
        return built;
    }
    // The titles of the sections a page shows, in order.
    static QStringList sections(const CompanionPreferencesView& window, const char* page)
    {
        // The page must be the object name of a widget that exists in the window, since the result
        // is used at once.
        const QWidget* form = child(&window, QString::fromLatin1(page));
        QStringList titles;
        // Visibility is asked relative to the page, not the screen, so a section counts even while
        // its tab is not the current one. A section hidden by the page itself is left out.
        for (const QGroupBox* section : form->findChildren<QGroupBox*>())
            if (section->isVisibleTo(form))
                titles << section->accessibleName();
        return titles;
    }
    static void open(CompanionPreferencesView& window, CompanionPreferencesView::Page page)
    {
        // The enum value is used directly as the tab index, so the order of Page has to match the
        // order in which the tabs are added.
        window.tabs()->setCurrentIndex(int(page));
        spinTurns(4);
    }
    static void activate(QWidget& window)
    {
        // The event is sent, not posted, so the window has handled it by the time this returns and
        // no real change of focus is needed.
        QEvent activation(QEvent::WindowActivate);
        QApplication::sendEvent(&window, &activation);
    }
};

TEST_F(CompanionPreferencesViewTest, FourTabsAndTheUpdateSectionOnlyWithAnUpdater)
{
    const auto made = settingsController();
    const auto plain = window(made);
    // Told apart from the dashboard, which is titled "Pellora".
    EXPECT_EQ(plain->windowTitle(), QStringLiteral("Pellora mac.companion.settings"));
    // Stops the test on a wrong count, because the loop below reads the tabs at the fixed indices
    // 0 to 3.
    ASSERT_EQ(plain->tabs()->count(), 4);
    QStringList tabs;
    for (int i = 0; i < 4; ++i)
        tabs << plain->tabs()->tabBar()->accessibleTabName(i);
    EXPECT_EQ(tabs,
              (QStringList{"settings.mac.general", "settings.mac.models", "settings.mac.connection",
                           "settings.privacy.title"}));
    EXPECT_EQ(plain->selection(), CompanionPreferencesView::Page::general);
    EXPECT_EQ(sections(*plain, "mac-settings-general"),
              (QStringList{"settings.mac.general", "mac.companion.legacy.title"}));
    EXPECT_GE(plain->width(), CompanionPreferencesView::minimumWidth);
    EXPECT_EQ(plain->minimumSize(), QSize(560, 480));

    // The updater runs on the fixture's fake framework, where automaticChecks starts as true and
    // checks as 0. The box therefore starts ticked, one click turns the flag off, and one press of
    // the button brings the count to 1.
    CompanionUpdater updater(framework, {});
    const auto withUpdater = window(made, &updater);
    EXPECT_EQ(sections(*withUpdater, "mac-settings-general"),
              (QStringList{"settings.mac.general", "mac.companion.legacy.title", "mac.companion.updates"}));
    auto* automaticChecks = child<QCheckBox>(withUpdater.get(), QStringLiteral("mac-companion-automatic-updates"));
    EXPECT_TRUE(automaticChecks->isChecked());
    automaticChecks->click();
    EXPECT_FALSE(framework->automaticChecks);
    child<QPushButton>(withUpdater.get(), QStringLiteral("mac-companion-check-updates"))->click();
    EXPECT_EQ(framework->checks, 1);
}

TEST_F(CompanionPreferencesViewTest, ThePrimaryListsPhonesWhereAPreviewPairsAndSwitchesAutomaticMode)
{
    const auto primaryWindow = window(settingsController());
    open(*primaryWindow, CompanionPreferencesView::Page::models);
    // The lookup itself must come back null: on the primary the checkbox does not exist at all,
    // which is stricter than being hidden.
    EXPECT_FALSE(child(primaryWindow.get(), QStringLiteral("mac-companion-automatic")));
    open(*primaryWindow, CompanionPreferencesView::Page::connection);
    EXPECT_EQ(sections(*primaryWindow, "mac-settings-connection"),
              (QStringList{"iCloud", "mac.companion.devices.title", "mac.companion.devices.add"}));
    // Unlike the bare lookup above, showing() needs the widget to be both present and not hidden
    // within the window.
    EXPECT_TRUE(showing(primaryWindow.get(), QStringLiteral("mac-companion-devices-empty")));

    const auto preview = previewController();
    const auto previewWindow = window(preview);
    open(*previewWindow, CompanionPreferencesView::Page::models);
    auto* automatic = child<QCheckBox>(previewWindow.get(), QStringLiteral("mac-companion-automatic"));
    // The null check comes first in the condition because the lines after it dereference the
    // checkbox.
    ASSERT_TRUE(automatic && automatic->isVisibleTo(previewWindow.get()));
    EXPECT_EQ(automatic->isChecked(), preview->automaticEnabled());
    EXPECT_TRUE(automatic->isEnabled());  // the fixture counts as synced
    open(*previewWindow, CompanionPreferencesView::Page::connection);
    // The fixture's phone selected this computer: paired, with a code to add another phone.
    EXPECT_EQ(sections(*previewWindow, "mac-settings-connection"),
              (QStringList{"iCloud", "mac.companion.pairingTitle", "mac.companion.devices.add"}));
    EXPECT_TRUE(showing(previewWindow.get(), QStringLiteral("mac-companion-disconnect")));
}

TEST_F(CompanionPreferencesViewTest, ATestSessionPairsUntilSelectedAndShowsAPendingDisconnect)
{
    // This session is neither the primary nor a preview, and its connection factory throws a
    // cancellation, so no connection can change the state while the page is being checked.
    const auto made = controller(testSession(), settingsDependencies());
    const auto page = std::make_unique<CompanionConnectionSettingsPage>(made, view);
    shown(page.get());
    // The state is worked out from the controller alone, so it can be checked apart from what the
    // page draws.
    EXPECT_EQ(CompanionConnectionSettingsPage::pairingOf(*made), CompanionConnectionSettingsPage::Pairing::unpaired);
    EXPECT_TRUE(showing(page.get(), QStringLiteral("companion-pairing")));
    EXPECT_FALSE(showing(page.get(), QStringLiteral("mac-settings-add-device")));

    // Replaces the whole outbox with a single disconnect command. The page has to recognise the
    // pending disconnect from the queue, as no button was pressed here.
    made->session().setPending({CompanionOutboxEntry{uuid("0D0D0D0D-0000-4000-8000-00000000000D"),
                                                     CompanionCommand(CompanionCommand::DisconnectMac{macA, 1})}});
    spinTurns(4);
    EXPECT_TRUE(showing(page.get(), QStringLiteral("mac-companion-disconnect-pending")));
    EXPECT_FALSE(showing(page.get(), QStringLiteral("companion-pairing")));
}

TEST_F(CompanionPreferencesViewTest, AccountSettingsAreOfferedOnlyForAnAccountOrQuotaProblem)
{
    const auto made = settingsController();
    const auto page = std::make_unique<CompanionConnectionSettingsPage>(made, view);
    shown(page.get());
    // One page goes through all four keys in turn, so the table also covers the changes between
    // them: the button has to stay from the first key to the second and disappear at the third.
    for (const auto& [key, offered] : std::vector<std::pair<const char*, bool>>{{"companion.accountUnavailable", true},
                                                                                {"companion.quotaExceeded", true},
                                                                                {"companion.retryLater", false},
                                                                                {"companion.connected", false}}) {
        // Only the message key is changed and the connection state is left alone, so it is the key
        // that decides whether the button is offered.
        made->session().setMessageKey(QString::fromLatin1(key));
        spinTurns(4);
        EXPECT_EQ(child<QLabel>(page.get(), QStringLiteral("mac-companion-cloud-message"))->text(),
                  QString::fromLatin1(key));
        EXPECT_EQ(showing(page.get(), QStringLiteral("mac-companion-open-account-settings")), offered) << key;
        // Refreshing is on offer for every key in the table, whether or not the account button is.
        EXPECT_TRUE(showing(page.get(), QStringLiteral("mac-companion-cloud-refresh")));
    }
}

TEST_F(CompanionPreferencesViewTest, OnlyALaterActivationReadsTheLoginItemAndTheSystemModelAgain)
{
    const auto made = settingsController();
    // The model is set on the worker before the view is built. The fixture's checkSystemModel hook
    // counts each check in systemModelChecks.
    made->session().worker().setModel(CompanionSummaryModel::foundationModels());
    // Built by hand because window() would show it straight away, and the test needs to send an
    // activation before the first show.
    auto built = std::make_unique<CompanionPreferencesView>(made, nullptr, telemetry, view);
    // Both baselines are taken after construction, so whatever the constructor reads is not
    // counted against the activations.
    const int queries = loginItem->statusQueries;
    const int checks = systemModelChecks;
    activate(*built);  // before any show: not the scene becoming active
    shown(built.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(built.get()));  // the first appearance's own activation
    // Two activations have gone by, the one sent before the show and the real one of the first
    // appearance, and neither may have caused a new reading.
    EXPECT_EQ(loginItem->statusQueries, queries);
    EXPECT_EQ(systemModelChecks, checks);
    // This is the first activation after the window has already been active, and it must cause
    // exactly one new reading of each.
    activate(*built);
    EXPECT_EQ(loginItem->statusQueries, queries + 1);
    EXPECT_EQ(systemModelChecks, checks + 1);
}

TEST_F(CompanionPreferencesViewTest, CancellingTheDisconnectStartsNothing)
{
    const auto preview = previewController();
    const auto built = window(preview);
    open(*built, CompanionPreferencesView::Page::connection);
    // The click returns while the question is still open, which is why the test can go on to look
    // for the box and answer it itself.
    child<QPushButton>(built.get(), QStringLiteral("mac-companion-disconnect"))->click();
    EXPECT_TRUE(built->confirmsDisconnect());
    // openBox gives null for a box that exists but is not visible, so the assertion below also
    // proves that the question is on screen.
    QMessageBox* box = openBox(built.get(), QStringLiteral("mac-companion-disconnect-confirmation"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("mac.companion.disconnect"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("mac.companion.disconnectHint"));
    // Connected only after the box is open, so the counter sees just what the answer causes.
    int changes = 0;
    QObject::connect(preview.get(), &CompanionMacController::changingSettingsChanged, [&] { ++changes; });
    boxButton(box, QStringLiteral("common.cancel"))->click();
    // The turns give a change that was started late the time to show up; without them the checks
    // for nothing having happened would pass too early.
    spinTurns(6);
    EXPECT_FALSE(built->confirmsDisconnect());
    EXPECT_EQ(changes, 0);
    // The flag and the queue are checked separately: cancelling may neither begin a disconnect nor
    // leave a command waiting in the outbox.
    EXPECT_FALSE(preview->session().isDisconnectingMac());
    EXPECT_TRUE(preview->session().pending().empty());
}

TEST_F(CompanionPreferencesViewTest, ConfirmingTheDisconnectAsksTheController)
{
    const auto preview = previewController();
    const auto built = window(preview);
    open(*built, CompanionPreferencesView::Page::connection);
    child<QPushButton>(built.get(), QStringLiteral("mac-companion-disconnect"))->click();
    QMessageBox* box = openBox(built.get(), QStringLiteral("mac-companion-disconnect-confirmation"));
    ASSERT_TRUE(box);
    int changes = 0;
    QObject::connect(preview.get(), &CompanionMacController::changingSettingsChanged, [&] { ++changes; });
    // The confirming button carries the same key as the question's text, so the key that boxButton
    // matches here is also the one the box shows as its text.
    boxButton(box, QStringLiteral("mac.companion.disconnect"))->click();
    ASSERT_TRUE(spinUntil([&] { return changes == 2; }));  // raised for the call, then lowered
    EXPECT_FALSE(built->confirmsDisconnect());
}

TEST_F(CompanionPreferencesViewTest, TheNoticeShowsInTheWarningColourAndShutdownDisablesEverything)
{
    const auto made = settingsController();
    const auto built = window(made);
    // Checked before the failure is set up, so that the notice seen later is known to come from
    // the click.
    EXPECT_FALSE(showing(built.get(), QStringLiteral("mac-settings-notice")));
    // Makes the login item's next change fail with this exception, which the click below has to
    // turn into a notice and not let escape.
    loginItem->failure = std::make_exception_ptr(SampleError());
    child<QCheckBox>(built.get(), QStringLiteral("mac-companion-login"))->click();
    spinTurns(2);
    auto* notice = child<QLabel>(built.get(), QStringLiteral("mac-settings-notice"));
    ASSERT_TRUE(notice->isVisibleTo(built.get()));
    EXPECT_EQ(notice->text(), QStringLiteral("mac.companion.loginFailure"));
    // The expected colour is worked out against the label's own background, so the comparison
    // holds in a light and in a dark appearance.
    EXPECT_EQ(notice->palette().color(QPalette::WindowText),
              CompanionWidgets::legible(CompanionSymbols::warningColor(), notice->palette().color(QPalette::Window)));

    made->beginShutdown();
    spinTurns(2);
    // In Qt a disabled parent also disables its children, so disabling a container is enough for
    // the controls inside it.
    for (const char* control : {"mac-companion-login", "mac-legacy-library-export", "mac-settings-tabs"})
        EXPECT_FALSE(child(built.get(), QString::fromLatin1(control))->isEnabled()) << control;
}

TEST_F(CompanionPreferencesViewTest, TheExportButtonWaitsForTheRunningExport)
{
    // Has to be set before the click, so that the panel stays open until release() and the running
    // state can be observed.
    savePanel->hold = true;
    // The callback returns a bare "{}" because the test looks only at the button and the panel,
    // not at what is written.
    const auto made = controller(primary(), settingsDependencies(),
                                 [](const CompanionSummarySnapshot&) { return QByteArray("{}"); });
    const auto built = window(made);
    auto* exportButton = child<QPushButton>(built.get(), QStringLiteral("mac-legacy-library-export"));
    exportButton->click();
    ASSERT_TRUE(spinUntil([&] { return savePanel->isOpen(); }));
    spinTurns(2);
    EXPECT_FALSE(exportButton->isEnabled());
    savePanel->release();
    // The controller's flag falls first and the button follows it, hence the extra turns before
    // the button is checked.
    ASSERT_TRUE(spinUntil([&] { return !made->exportingLegacyLibrary(); }));
    spinTurns(2);
    EXPECT_TRUE(exportButton->isEnabled());
    // One press leads to one panel, even though the button went from enabled to disabled and back.
    EXPECT_EQ(savePanel->opened, 1);
}

TEST_F(CompanionPreferencesViewTest, TheConsentSwitchFollowsAndWritesTheTelemetrySession)
{
    const auto built = window(settingsController());
    open(*built, CompanionPreferencesView::Page::privacy);
    auto* consent = child<QCheckBox>(built.get(), QStringLiteral("settings-telemetry-toggle"));
    ASSERT_TRUE(consent && consent->isVisibleTo(built.get()));
    EXPECT_TRUE(consent->isChecked());  // the default outside the consent regions
    // First direction: the click has to reach the consent store at once, as no event loop turn is
    // given before the check.
    consent->click();
    EXPECT_FALSE(telemetry->consentStore().isEnabled());
    // Second direction: the session is changed behind the window's back, and the checkbox has to
    // follow after a few turns.
    telemetry->setTelemetryEnabled(true);
    spinTurns(2);
    EXPECT_TRUE(consent->isChecked());
}

}  // namespace
}  // namespace pellora::test
