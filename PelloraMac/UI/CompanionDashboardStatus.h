#pragma once

#include <QString>
#include <functional>

namespace pellora {

// The one status the menu's header shows: what this Mac is doing or waiting for. The window shows
// the keys "mac.companion." + `title` and + `hint`; `symbol` names the image beside them.
struct CompanionDashboardStatus {
    // What the status is decided from, read from the controller, its session and the worker.
    struct Facts {
        bool preparing = false;
        bool isModelReady = false;
        bool isSelectedMac = false;
        QString messageKey;  // the session's
        bool isPaused = false;
        QString stateKey;  // the worker's
        bool isRunning = false;
        // The pipeline's active count; asked only when nothing before it decides.
        std::function<int()> activeCount;
    };

    QString title;
    QString hint;
    QString symbol;
    bool warning = false;

    // The first test that holds decides, in a fixed order: preparation, the two cloud-account
    // problems, set-up, the network, the worker's pause, power and temperature gates, activity.
    // Keys compare as exact strings.
    static CompanionDashboardStatus decide(const Facts& facts);

    friend bool operator==(const CompanionDashboardStatus&, const CompanionDashboardStatus&) = default;
};

}  // namespace pellora
