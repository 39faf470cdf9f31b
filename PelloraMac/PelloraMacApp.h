#pragma once

#include "PelloraMac/Shell/AppDependencies.h"
#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/QuitCoordinator.h"
#include "platform/foundation/Locale.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

class QMenu;
class QTimer;

namespace pellora {

class CompanionMacAppDelegate;
class CompanionMacController;
class CompanionMenuWindow;
class CompanionPreferencesView;
class CompanionSecondTicker;
class CompanionUpdater;
struct CompanionViewEnvironment;
class TelemetrySession;

// The app: builds what lives for the whole run (the update wrapper when updates are allowed, the
// telemetry session, the composition root and, with a companion session, the controller), then
// shows the dashboard from a tray icon, or as a window where there is no tray. The dashboard is
// the companion's view or, without a controller, CompanionUnavailableView. Main thread only.
class PelloraMacApp final : public QObject {
    Q_OBJECT

public:
    // How long a launch waits for a tray host while the desktop's watcher runs without one (a
    // session may start its panel late). Without a watcher the window shows at once.
    static constexpr std::chrono::seconds trayWait{5};

    // Throws what the composition root throws.
    PelloraMacApp(AppEnvironment environment, QuitCoordinator::Exits exits, QObject* parent = nullptr);
    ~PelloraMacApp() override;

    // The controller the app builds for the root's session: the root's session, inbox importer
    // and legacy-export closure, the desktop's autostart entry as login item and the Qt save
    // panel. Not started.
    static std::shared_ptr<CompanionMacController> makeController(const AppDependencies& dependencies);
    // The update wrapper's way to the controller: the shutdown of the controller registered now
    // (held until that shutdown ends), empty while there is none.
    static std::function<QCoro::Task<CompanionShutdownResult>()> currentControllerShutdown();

    AppDependencies& dependencies() const { return *dependencies_; }
    // Absent without a companion session (test runs without the preview companion).
    CompanionMacController* controller() const { return controller_.get(); }
    CompanionMacAppDelegate& appDelegate() const { return *appDelegate_; }
    TelemetrySession& telemetrySession() const { return *telemetrySession_; }
    QuitCoordinator& quitCoordinator() const { return *quit_; }
    // The dashboard's window: the tray's popup, or the app's window where there is no tray.
    QWidget* dashboard() const;
    QSystemTrayIcon* tray() const { return tray_.get(); }
    // Absent unless updates are allowed and the framework updates this build; so always absent in
    // this build, whose updates come from the package manager, and the views show nothing for it.
    CompanionUpdater* updater() const { return updater_.get(); }

    // Shows the tray icon, or the dashboard as a window when no tray is (or becomes) available.
    void showScenes();
    // Brings the dashboard to the front (a later launch asked for it).
    void activate();
    void closeWindows();
    // The settings scene: the settings window for the controller, made on the first call and
    // raised and activated by every call. Nothing without a controller.
    void showSettings();
    CompanionPreferencesView* settingsWindow() const;

    // The number of requests that need the user: shown beside the icon when 1 or more.
    void setAttentionCount(qint64 count);
    qint64 attentionCount() const { return attentionCount_; }
    // The count as the badge shows it, in `locale`'s integer format; empty below 1.
    static QString attentionBadgeText(qint64 count, const Locale& locale);

private:
    void buildDashboard();
    void showTray();
    void showWindow();
    void updateTray();

    std::unique_ptr<CompanionMacAppDelegate> appDelegate_;
    std::shared_ptr<CompanionMacController> controller_;
    std::unique_ptr<CompanionUpdater> updater_;
    std::shared_ptr<TelemetrySession> telemetrySession_;
    std::unique_ptr<AppDependencies> dependencies_;
    std::unique_ptr<QuitCoordinator> quit_;
    // What the dashboard's views read; they outlive the dashboard.
    std::unique_ptr<CompanionSecondTicker> ticker_;
    std::unique_ptr<CompanionViewEnvironment> viewEnvironment_;
    QPointer<CompanionMenuWindow> dashboard_;
    QPointer<QWidget> settings_;  // the CompanionPreferencesView, once made
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    QTimer* trayPoll_ = nullptr;
    qint64 attentionCount_ = 0;
};

}  // namespace pellora
