#pragma once

#include "tools/ui-capture/CaptureLanguage.h"
#include "tools/ui-capture/CaptureRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

namespace pellora::capture {

class AccessibilityTree;
class CaptureDesktop;
struct AccessibleNode;

// One run of the app on the desktop in one language: starts the app in its home, does the run's
// steps, writes each capture as <output>/<name>.png with the showing objects beside it as
// <output>/<name>.json ({"language", "objects": [{"role", "name", "depth", "enabled"}]}), and quits
// the app. A run without a tray host has the desktop's tray host withdrawn while it runs.
class CaptureSession {
public:
    struct Options {
        QString app;     // the companion executable
        QString output;  // the language's capture folder
        QString home;    // HOME and the XDG folders: prepared by the caller, or a fresh scratch one
        QString logName = QStringLiteral("app");    // the app's output goes to <output>/<logName>.log
        QString palette = QStringLiteral("light");  // the desktop's palette at launch: "light" or "dark"
        double fontScale = 1;                       // the desktop's font size, as a multiple of the default
        std::chrono::milliseconds appStartLimit{std::chrono::seconds(30)};
        std::chrono::milliseconds stepLimit{std::chrono::seconds(15)};
        std::chrono::milliseconds stillLimit{std::chrono::seconds(5)};
        std::chrono::milliseconds quitLimit{std::chrono::seconds(15)};
    };

    CaptureSession(CaptureDesktop& desktop, AccessibilityTree& tree, CaptureLanguage language, Options options);
    ~CaptureSession();

    // Throws CaptureError naming the step that failed; the app is ended either way. An app that
    // crashes or exits with a failure, during the run or when asked to quit, fails the run.
    void run(const CaptureRun& run);

private:
    QProcessEnvironment appEnvironment() const;
    QString paletteFile() const;
    void setPalette(const QString& palette);
    QString expectedName(const ControlMatch& match) const;
    AccessibleNode application();
    AccessibleNode awaitMatch(const ControlMatch& match, const QString& step, bool enabled);
    void openPopup();
    void openWindow();
    void capture(const QString& name);
    void requireRunning(const QString& step) const;
    void quitApp();
    [[noreturn]] void fail(const QString& message) const;

    CaptureDesktop& desktop_;
    AccessibilityTree& tree_;
    CaptureLanguage language_;
    Options options_;
    std::unique_ptr<QProcess> app_;
    std::chrono::steady_clock::time_point launchedAt_;
    bool onAccessibilityBus_ = false;
};

}  // namespace pellora::capture
