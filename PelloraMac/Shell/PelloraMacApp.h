#pragma once

#include "PelloraMac/Shell/AppDependencies.h"
#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/QuitCoordinator.h"
#include "platform/foundation/Locale.h"

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <chrono>
#include <memory>

class QMenu;
class QTimer;

namespace pellora {

class TelemetrySession;

// The app: builds what lives for the whole run (the update wrapper when updates are allowed, the
// telemetry session, the composition root and, with a companion session, the controller), then
// shows the dashboard from a tray icon, or as a window where there is no tray. The dashboard is
// the companion's view or, without a controller, CompanionUnavailableView. Main thread only.
class PelloraMacApp final : public QObject {
    Q_OBJECT

public:
    // How long a launch waits for a tray to appear (a desktop session may start its panel late).
    static constexpr std::chrono::seconds trayWait{10};

    // Throws what the composition root throws.
    PelloraMacApp(AppEnvironment environment, QuitCoordinator::Exits exits, QObject* parent = nullptr);
    ~PelloraMacApp() override;

    AppDependencies& dependencies() const { return *dependencies_; }
    TelemetrySession& telemetrySession() const { return *telemetrySession_; }
    QuitCoordinator& quitCoordinator() const { return *quit_; }
    QWidget* dashboard() const { return dashboard_; }
    QSystemTrayIcon* tray() const { return tray_.get(); }

    // Shows the tray icon, or the dashboard as a window when no tray is (or becomes) available.
    void showScenes();
    // Brings the dashboard to the front (a later launch asked for it).
    void activate();
    void closeWindows();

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

    std::shared_ptr<TelemetrySession> telemetrySession_;
    std::unique_ptr<AppDependencies> dependencies_;
    std::unique_ptr<QuitCoordinator> quit_;
    QPointer<QWidget> dashboard_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> trayMenu_;
    QTimer* trayPoll_ = nullptr;
    qint64 attentionCount_ = 0;
};

}  // namespace pellora
