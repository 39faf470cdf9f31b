/*
 * Builds the companion app, shows it and takes it down. The constructor makes the parts in an
 * order that lets later ones use earlier ones: delegate, optional updater, telemetry,
 * dependencies, quit coordinator, controller and last the dashboard. showScenes then puts the
 * dashboard behind a tray icon or shows it as a plain window. Without a controller, a view that
 * reports this and can ask to quit fills the dashboard instead. The attention count travels from
 * the dashboard view to the tray badge.
 */
#include "PelloraMac/PelloraMacApp.h"

#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "PelloraMac/Session/CompanionSession.h"
#include "PelloraMac/Shell/AppLocalization.h"
#include "PelloraMac/Shell/CompanionMacAppDelegate.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Shell/CompanionMenuWindow.h"
#include "PelloraMac/Shell/CompanionUpdater.h"
#include "PelloraMac/Shell/LogAlertPresenter.h"
#include "PelloraMac/Shell/QtAlertPresenter.h"
#include "PelloraMac/Shell/QtSavePanel.h"
#include "PelloraMac/Shell/TelemetrySession.h"
#include "PelloraMac/Shell/TrayHostProbe.h"
#include "PelloraMac/UI/CompanionMenuBarView.h"
#include "PelloraMac/UI/CompanionModelPicker.h"
#include "PelloraMac/UI/CompanionPreferencesView.h"
#include "PelloraMac/UI/CompanionTicker.h"
#include "PelloraMac/UI/CompanionTrayIcon.h"
#include "PelloraMac/UI/CompanionUnavailableView.h"
#include "PelloraMac/UI/CompanionViewEnvironment.h"
#include "platform/foundation/LocaleFormatter.h"
#include "platform/foundation/LocaleProvider.h"
#include "platform/foundation/TestProcess.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/system/XdgAutostartLoginItem.h"

#include <QAction>
#include <QCoroSignal>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

namespace pellora {

namespace {

// Where nobody can see a window, a blocked quit is told in the log.
std::shared_ptr<AlertPresenter> quitAlerts()
{
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        return std::make_shared<LogAlertPresenter>(QStringLiteral("Shutdown"));
    return std::make_shared<QtAlertPresenter>(
        [](const QString& key) { return AppLocalization::localized(LocalizationValue{key}); });
}

}  // namespace

std::shared_ptr<CompanionMacController> PelloraMacApp::makeController(const AppDependencies& dependencies)
{
    const auto& session = dependencies.companion();
    // Without a session there is no controller, and showSettings then does nothing.
    if (!session)
        return nullptr;
    CompanionMacController::Dependencies platform;
    platform.loginItem = std::make_shared<XdgAutostartLoginItem>(
        XdgAutostartLoginItem::forThisProgram(dependencies.environment().paths));
    platform.savePanel = std::make_shared<QtSavePanel>();
    return CompanionMacController::create(
        session, dependencies.inboxImporter(), std::nullopt,
        CompanionMacController::makeLegacyLibraryExporter(
            dependencies.repository(), dependencies.persistence()->container(), *dependencies.environment().clock),
        std::move(platform));
}

std::function<QCoro::Task<CompanionShutdownResult>()> PelloraMacApp::currentControllerShutdown()
{
    // Stays empty when there is no controller, so a caller has to test it before calling. The
    // captured shared pointer keeps the controller alive as long as the returned function exists,
    // even if the app drops its own.
    std::function<QCoro::Task<CompanionShutdownResult>()> shutdown;
    if (CompanionMacController* controller = CompanionMacController::current())
        shutdown = [held = controller->shared_from_this()] { return held->shutdown(); };
    return shutdown;
}

PelloraMacApp::PelloraMacApp(AppEnvironment environment, QuitCoordinator::Exits exits, QObject* parent)
    : QObject(parent)
{
    // 1.
    appDelegate_ = std::make_unique<CompanionMacAppDelegate>(quitAlerts());
    // 3.
    if (environment.updateFramework && environment.updateFramework->isAvailable()
        && CompanionUpdater::isEnabled(environment.arguments, environment.environment, isTestProcess())) {
        CompanionUpdater::Seams seams;
        // Passed as a function and not as a result, because the controller does not exist yet at
        // this point.
        seams.currentShutdown = &PelloraMacApp::currentControllerShutdown;
        // The strings come by value, so the coroutine keeps its own copies while it is suspended
        // on the open box.
        seams.showAlert = [](QString message, QString informative) -> QCoro::Task<void> {
            auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pellora"), message);
            alert->setInformativeText(informative);
            alert->setTextFormat(Qt::PlainText);
            // open() returns at once, so the box has to outlive this call: it lives on the heap
            // and deletes itself on closing. The coroutine resumes when finished is emitted.
            alert->setAttribute(Qt::WA_DeleteOnClose);
            alert->open();
            auto closing = qCoro(alert, &QDialog::finished);
            co_await std::move(closing);
        };
        updater_ = std::make_unique<CompanionUpdater>(environment.updateFramework, std::move(seams));
    }
    // 4.
    telemetrySession_ = TelemetrySession::bootstrap(
        environment.arguments, environment.environment, TypedDefaults::standard(environment.paths), environment.paths,
        {environment.telemetryKit, environment.bundlePath, environment.locale->currentLocale().regionCode()});
    // 5.
    AppDependencies::Options options;
    options.telemetrySession = telemetrySession_;
    // From here on environment is moved from; later code has to read it through
    // dependencies_->environment().
    dependencies_ = std::make_unique<AppDependencies>(std::move(environment), options);
    quit_ = std::make_unique<QuitCoordinator>(std::move(exits));
    // The delegate finds the controller on its own (current()), so it answers even without one.
    quit_->setDelegate(appDelegate_.get());
    // 6.-8.
    controller_ = makeController(*dependencies_);
    if (controller_)
        controller_->start();
    buildDashboard();
}

PelloraMacApp::~PelloraMacApp()
{
    // Comes first because it also stops the tray poll, whose callback uses members that are about
    // to go.
    closeWindows();
    tray_.reset();
    delete dashboard_;
    // The settings window was given updater_ as a plain pointer, so it has to go before the
    // updater. If it was never opened, deleting null does nothing.
    delete settings_;
    quit_.reset();
    // The controller, then the root: the controller's session and exporter use the root's stores.
    controller_.reset();
    dependencies_.reset();
    updater_.reset();
    appDelegate_.reset();
}

void PelloraMacApp::buildDashboard()
{
    const AppEnvironment& environment = dependencies_->environment();
    ticker_ = std::make_unique<CompanionSecondTicker>();
    viewEnvironment_ = std::make_unique<CompanionViewEnvironment>(
        CompanionViewEnvironment{[](const QString& key) { return AppLocalization::localized(LocalizationValue{key}); },
                                 *environment.locale, *environment.clock, *ticker_,
                                 [](const QString& key, qint64 count) {
                                     return AppLocalization::localized(LocalizationValue{key, {count}});
                                 }});

    QWidget* content = nullptr;
    CompanionMenuBarView* view = nullptr;
    if (controller_) {
        CompanionMenuBarView::Actions actions;
        actions.openSettings = [this] { showSettings(); };
        actions.modelPicker = [this](QWidget* parent) -> QWidget* {
            return new CompanionModelPicker(controller_, *viewEnvironment_, parent);
        };
        // The QPointer turns null when the coordinator is destroyed, so a late quit action does
        // nothing instead of calling a dead object.
        actions.quit = [quit = QPointer<QuitCoordinator>(quit_.get())] {
            if (quit)
                quit->requestQuit();
        };
        // May arrive before there is a tray icon; the count is stored and showTray picks it up.
        actions.attentionCountChanged = [this](qint64 count) { setAttentionCount(count); };
        view = new CompanionMenuBarView(controller_, std::move(actions), *viewEnvironment_);
        content = view;
    } else {
        auto* unavailable = new CompanionUnavailableView;
        connect(unavailable, &CompanionUnavailableView::quitRequested, quit_.get(), &QuitCoordinator::requestQuit);
        content = unavailable;
    }
    auto* window = new CompanionMenuWindow(content, *environment.monotonicClock);
    if (view) {
        connect(view, &CompanionMenuBarView::dismissRequested, window, [window] {
            // Only a popup is hidden, because a plain window may have no tray icon to bring it
            // back.
            if (window->mode() == CompanionMenuWindow::Mode::popup)
                window->hide();
        });
    }
    quit_->installShortcut(window);
    dashboard_ = window;
}

QWidget* PelloraMacApp::dashboard() const
{
    return dashboard_;
}

void PelloraMacApp::showSettings()
{
    if (!controller_)
        return;
    if (!settings_) {
        settings_ = new CompanionPreferencesView(controller_, updater_.get(), telemetrySession_, *viewEnvironment_);
        // Keeps Qt from counting this window when it decides whether the last window has been
        // closed.
        settings_->setAttribute(Qt::WA_QuitOnClose, false);
        quit_->installShortcut(settings_);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

CompanionPreferencesView* PelloraMacApp::settingsWindow() const
{
    return static_cast<CompanionPreferencesView*>(settings_.data());
}

void PelloraMacApp::showScenes()
{
    const bool offscreen = QGuiApplication::platformName() == QStringLiteral("offscreen");
    if (offscreen) {
        showWindow();
        return;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        showTray();
        return;
    }
    // Without a watcher on the bus no tray item will ever show: the window at once.
    if (probeStatusNotifierHost(QDBusConnection::sessionBus()) == TrayHost::none) {
        showWindow();
        return;
    }
    // At login the panel may come after us: wait for its host a little, then fall back to the window.
    auto* poll = new QTimer(this);
    trayPoll_ = poll;
    // Measured on a steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + trayWait;
    connect(poll, &QTimer::timeout, this, [this, poll, deadline] {
        // Both outcomes stop the timer first, so the choice is made once. The tray is tested
        // before the deadline, so one that appears by the last tick still wins over the window.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            poll->stop();
            showTray();
        } else if (std::chrono::steady_clock::now() >= deadline
                   || probeStatusNotifierHost(QDBusConnection::sessionBus()) == TrayHost::none) {
            poll->stop();
            showWindow();
        }
    });
    // The deadline is looked at only on a tick, so the fallback window can come about 250 ms after
    // it.
    poll->start(250);
}

void PelloraMacApp::showWindow()
{
    if (!dashboard_)
        return;
    dashboard_->setMode(CompanionMenuWindow::Mode::window);
    dashboard_->present();
}

void PelloraMacApp::showTray()
{
    tray_ = std::make_unique<QSystemTrayIcon>();
    // QSystemTrayIcon does not take ownership of its context menu, so trayMenu_ has to keep it
    // alive while the icon uses it.
    trayMenu_ = std::make_unique<QMenu>();
    QAction* open = trayMenu_->addAction(AppLocalization::localized("mac.companion.openDashboard"));
    connect(open, &QAction::triggered, this, &PelloraMacApp::activate);
    QAction* quit = trayMenu_->addAction(AppLocalization::localized("mac.companion.quit"));
    connect(quit, &QAction::triggered, quit_.get(), &QuitCoordinator::requestQuit);
    tray_->setContextMenu(trayMenu_.get());
    if (dashboard_)
        dashboard_->setMode(CompanionMenuWindow::Mode::popup);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a request for the context menu, arrive here too and must not
        // toggle the dashboard.
        if (reason == QSystemTrayIcon::Trigger && dashboard_)
            dashboard_->toggle();
    });
    // Gives the icon its picture before show(), as Qt has nothing to display without one, and
    // brings in a count reported earlier.
    updateTray();
    tray_->show();
}

void PelloraMacApp::activate()
{
    if (dashboard_)
        dashboard_->present();
}

void PelloraMacApp::closeWindows()
{
    // A poll left running could still bring up the tray or the window after everything was closed.
    if (trayPoll_)
        trayPoll_->stop();
    if (dashboard_)
        dashboard_->close();
    if (settings_)
        settings_->close();
    if (tray_)
        tray_->hide();
}

void PelloraMacApp::setAttentionCount(qint64 count)
{
    if (count == attentionCount_)
        return;
    attentionCount_ = count;
    updateTray();
}

void PelloraMacApp::updateTray()
{
    if (!tray_)
        return;
    const QString badge = attentionBadgeText(attentionCount_, processLocaleProvider()->currentLocale());
    // With a badge of "3" the tooltip reads "Pellora 3"; a count of 0 gives an empty badge and
    // plain "Pellora".
    tray_->setIcon(CompanionTrayIcon::icon(badge, QGuiApplication::palette()));
    tray_->setToolTip(badge.isEmpty() ? QStringLiteral("Pellora") : QStringLiteral("Pellora ") + badge);
}

QString PelloraMacApp::attentionBadgeText(qint64 count, const Locale& locale)
{
    if (count < 1)
        return {};
    // Pins the formatter to the given locale, so the process locale has no say in how the number
    // is written.
    const FixedLocaleProvider provider(locale, {locale.identifier()});
    return LocaleFormatter(provider).integer(count);
}

}  // namespace pellora
