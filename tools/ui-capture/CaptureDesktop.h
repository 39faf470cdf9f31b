#pragma once

#include "tools/ui-capture/StatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <chrono>
#include <memory>

namespace pellora::capture {

class ProcessGroupReaper;

// A desktop of its own for the app: a virtual X screen, a private session bus with the
// accessibility bus on it, and a tray host. Its processes are children in the reaper's group, so
// they end with the tool whatever happens; the destructor ends them too.
class CaptureDesktop {
public:
    struct Options {
        QString scratch;  // private directory for the bus socket and the logs
        int width = 1280;
        int height = 900;
        std::chrono::milliseconds startLimit{std::chrono::seconds(15)};
    };

    // Starts Xvfb, dbus-daemon, at-spi-bus-launcher and the tray host, each within its limit.
    // Throws CaptureError naming the one that failed (and where its log is).
    CaptureDesktop(const ProcessGroupReaper& reaper, Options options);
    ~CaptureDesktop();

    QString display() const { return display_; }
    QString busAddress() const { return busAddress_; }
    int width() const { return options_.width; }
    StatusNotifierWatcher& watcher() { return *watcher_; }

    // The environment of a program on this desktop: the tool's, with this display and bus, and
    // nothing that points at another desktop.
    QProcessEnvironment environment() const;
    enum class Output { toLog, kept };
    // Starts `program` in the reaper's group, its error output (and its standard output unless
    // kept for the caller to read) appended to `logFile`. Throws CaptureError when it does not
    // start.
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments,
                                    const QProcessEnvironment& environment, const QString& logFile,
                                    Output output = Output::toLog) const;

    // Whether the programs it needs are on this machine; the first missing one otherwise.
    static QString missingProgram();

private:
    QString readLine(QProcess& process, const QString& what) const;

    const ProcessGroupReaper& reaper_;
    Options options_;
    std::unique_ptr<QProcess> xvfb_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> accessibility_;
    QString display_;
    QString busAddress_;
    std::unique_ptr<QDBusConnection> connection_;
    std::unique_ptr<StatusNotifierWatcher> watcher_;
};

}  // namespace pellora::capture
