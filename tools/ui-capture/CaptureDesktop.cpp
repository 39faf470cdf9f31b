/*
 * Builds an isolated desktop step by step, where later steps need what earlier ones reported. Xvfb
 * and dbus-daemon print their display number and address on standard output, which readLine()
 * picks up; environment() then includes them for whatever is started next. The tray host is
 * published on the new bus before the accessibility launcher starts, and the constructor returns
 * once that launcher has registered its name. The destructor takes things down in reverse.
 */
#include "tools/ui-capture/CaptureDesktop.h"

#include "platform/foundation/FileSystem.h"
#include "tools/ui-capture/CaptureError.h"
#include "tools/ui-capture/Deadline.h"
#include "tools/ui-capture/ProcessGroupReaper.h"

#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QStandardPaths>

namespace pellora::capture {

namespace {

// Qt keeps named connections in a process-wide registry; the destructor needs this same name to
// remove the entry.
const QString connectionName = QStringLiteral("pellora-ui-capture");

// Looks in fixed install locations, as the launcher is a helper program usually kept off PATH. The
// first executable match wins; an empty result means neither path has it.
QString accessibilityLauncher()
{
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return {};
}

// Asks the process to terminate, gives it two seconds, then kills it and waits up to two more, so
// one stubborn process costs about four seconds.
void stop(std::unique_ptr<QProcess>& process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(2000)) {
        process->kill();
        process->waitForFinished(2000);
    }
}

}  // namespace

QString CaptureDesktop::missingProgram()
{
    for (const char* program : {"Xvfb", "dbus-daemon"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            return QString::fromLatin1(program);
    if (accessibilityLauncher().isEmpty())
        return QStringLiteral("at-spi-bus-launcher");
    return {};
}

CaptureDesktop::CaptureDesktop(const ProcessGroupReaper& reaper, Options options)
    : reaper_(reaper), options_(std::move(options))
{
    if (const QString missing = missingProgram(); !missing.isEmpty())
        throw CaptureError(QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(missing));
    // Taken while `display_` and `busAddress_` are still empty, so Xvfb and dbus-daemon inherit
    // neither a display nor a session bus.
    QProcessEnvironment base = environment();

    // Xvfb picks a free display itself and writes its number once it accepts clients.
    xvfb_
        = start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("%1x%2x24").arg(options_.width).arg(options_.height), QStringLiteral("-dpi"),
                 QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                base, options_.scratch + QStringLiteral("/xvfb.log"), Output::kept);
    // Xvfb writes the bare number: "99" becomes ":99". Its output has to be started as `kept`, or
    // the number would land in the log and readLine() would time out.
    display_ = QLatin1Char(':') + readLine(*xvfb_, QStringLiteral("Xvfb"));

    bus_ = start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                  QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:dir=") + options_.scratch},
                 base, options_.scratch + QStringLiteral("/dbus.log"), Output::kept);
    // From here on environment() carries both the display and the bus, which the accessibility
    // launcher below relies on.
    busAddress_ = readLine(*bus_, QStringLiteral("dbus-daemon"));

    connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(busAddress_, connectionName));
    if (!connection_->isConnected())
        throw CaptureError(QStringLiteral("the private session bus %1 refused the tool").arg(busAddress_));
    watcher_ = std::make_unique<StatusNotifierWatcher>(*connection_);
    if (!watcher_->publish())
        throw CaptureError(QStringLiteral("the tray host could not take its name on the session bus"));

    // The launcher puts the accessibility bus's socket in the runtime folder: ours, not the user's.
    QProcessEnvironment launcher = environment();
    const QString runtime = options_.scratch + QStringLiteral("/runtime");
    FileSystem::createDirectories(runtime, FileSystem::DirectoryPermissions::OwnerOnly);
    launcher.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    accessibility_ = start(accessibilityLauncher(), {QStringLiteral("--launch-immediately")}, launcher,
                           options_.scratch + QStringLiteral("/at-spi.log"));
    QDBusConnectionInterface* daemon = connection_->interface();
    // The launcher's output goes to its log, so its name appearing on the bus is the sign that it
    // is ready.
    if (!waitUntil([&] { return daemon->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
                   options_.startLimit))
        throw CaptureError(QStringLiteral("at-spi-bus-launcher did not register the accessibility bus within %1 ms "
                                          "(log: %2/at-spi.log)")
                               .arg(options_.startLimit.count())
                               .arg(options_.scratch));
}

CaptureDesktop::~CaptureDesktop()
{
    // The watcher was built on the connection, so it goes first. Dropping our connection object
    // before disconnectFromBus() lets the link close there, since Qt keeps it open while
    // references remain. The processes then stop in the reverse of their start order.
    watcher_.reset();
    connection_.reset();
    QDBusConnection::disconnectFromBus(connectionName);
    stop(accessibility_);
    stop(bus_);
    stop(xvfb_);
}

QProcessEnvironment CaptureDesktop::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Starts from the tool's own environment, so variables that lead to the user's display, buses
    // or desktop session are removed before this desktop's values go in.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
          "QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "QT_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON",
          "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION", "SESSION_MANAGER"})
        environment.remove(QString::fromLatin1(name));
    // Both values are empty during the early part of the constructor; the variable is then left
    // unset rather than set to an empty string.
    if (!display_.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display_);
    if (!busAddress_.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    // The desktop settings store would otherwise be looked for on the session bus, and written.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    return environment;
}

std::unique_ptr<QProcess> CaptureDesktop::start(const QString& program, const QStringList& arguments,
                                                const QProcessEnvironment& environment, const QString& logFile,
                                                Output output) const
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardErrorFile(logFile, QIODevice::Append);
    if (output == Output::toLog)
        process->setStandardOutputFile(logFile, QIODevice::Append);
    const ProcessGroupReaper* reaper = &reaper_;
    // Runs in the child between fork and exec, so the program is in the group before its own code
    // starts. Only async-signal-safe work is allowed at that point. The captured pointer requires
    // the reaper to outlive this start.
    process->setChildProcessModifier([reaper] { reaper->joinFromChild(); });
    process->start();
    if (!process->waitForStarted(int(options_.startLimit.count())))
        throw CaptureError(QStringLiteral("%1 did not start: %2").arg(program, process->errorString()));
    return process;
}

QString CaptureDesktop::readLine(QProcess& process, const QString& what) const
{
    QByteArray received;
    const bool got = waitUntil(
        [&] {
            // Output can arrive in pieces, so it is accumulated across polls. A process that has
            // exited ends the wait early instead of using up the whole limit.
            received += process.readAllStandardOutput();
            return received.contains('\n') || process.state() == QProcess::NotRunning;
        },
        options_.startLimit, std::chrono::milliseconds(10));
    // With no newline, indexOf() gives -1 and left(-1) is empty, so an unfinished line is reported
    // as a failure rather than used as an address.
    const QString line = QString::fromLocal8Bit(received.left(received.indexOf('\n'))).trimmed();
    if (!got || line.isEmpty())
        throw CaptureError(QStringLiteral("%1 did not say where it listens within %2 ms (log: %3)")
                               .arg(what)
                               .arg(options_.startLimit.count())
                               .arg(options_.scratch));
    return line;
}

}  // namespace pellora::capture
