#pragma once

#include "PelloraMac/UI/CompanionViewEnvironment.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;
class QTabWidget;

namespace pellora {

class CompanionConnectionSettingsPage;
class CompanionMacController;
class CompanionUpdater;
class TelemetrySession;

// The settings window: general, models, connection and privacy pages in tabs, and under them the
// controller's notice in the warning colour. Keeps nothing but the chosen tab; every page reads
// the controller, its session and the worker. Disabled as a whole while the app shuts down. When
// the window becomes active again (not at its first appearance) the login item and the system
// model's availability are read anew.
class CompanionPreferencesView final : public QWidget {
    Q_OBJECT

public:
    enum class Page { general, models, connection, privacy };

    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 480;
    static constexpr int idealWidth = 600;
    static constexpr int idealHeight = 640;

    // `updater` absent: no update section (tests, previews, and builds the package manager updates).
    CompanionPreferencesView(std::shared_ptr<CompanionMacController> controller, CompanionUpdater* updater,
                             std::shared_ptr<TelemetrySession> telemetry, const CompanionViewEnvironment& environment,
                             QWidget* parent = nullptr);
    ~CompanionPreferencesView() override;

    Page selection() const;
    QTabWidget* tabs() const { return tabs_; }
    bool confirmsDisconnect() const;

protected:
    bool event(QEvent* event) override;

private:
    void redraw();

    std::shared_ptr<CompanionMacController> controller_;
    QWidget* content_;
    QTabWidget* tabs_;
    QLabel* notice_;
    CompanionConnectionSettingsPage* connection_;
    const CompanionViewEnvironment& environment_;
    bool shown_ = false;
    bool activated_ = false;
};

}  // namespace pellora
