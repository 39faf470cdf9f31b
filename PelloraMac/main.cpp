#include "PelloraMac/CompanionCommandLine.h"
#include "PelloraMac/PelloraMacApp.h"
#include "PelloraMac/Shell/AppEnvironment.h"
#include "PelloraMac/Shell/AppLaunchMode.h"
#include "PelloraMac/Shell/CompanionMacController.h"
#include "PelloraMac/Shell/CompanionRemoteCommands.h"
#include "PelloraMac/UI/CompanionTestingPalette.h"
#include "inference/systemmodel/CpuLanguageModelBackend.h"
#include "inference/systemmodel/SystemModelFolderSetting.h"
#include "platform/foundation/BlockingWait.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileSystemError.h"
#include "platform/foundation/MainThreadStallProbe.h"
#include "platform/foundation/SystemMonotonicClock.h"
#include "platform/foundation/TypedDefaults.h"
#include "platform/languagemodel/SystemLanguageModel.h"
#include "platform/system/InstanceGuard.h"
#include "platform/system/TerminationSignals.h"
#include "platform/web/WebDocumentScheme.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace pellora;

namespace {

// Coarse enough to cost nothing while idle, fine enough for stalls of tens of milliseconds.
constexpr std::chrono::milliseconds stallProbeInterval(20);

// The socket of the companion that owns this user's data folder.
QString companionSocket(const StandardPaths& paths)
{
    return InstanceGuard::socketPath(paths.applicationSupport(), paths.bases().runtimeDirectory);
}

// `pellora-companion --status` and its kin: one request to the running companion.
int runCommand(int argc, char** argv, const CompanionCommandLine::Command& command)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QString socket;
    try {
        socket = companionSocket(StandardPaths::fromEnvironment());
    } catch (const std::exception& failure) {
        err << "pellora-companion: no companion can be reached: " << failure.what() << '\n';
        return CompanionCommandLine::exitUnavailable;
    }
    const CompanionCommandLine::Io io{out, err,
                                      [socket](const QJsonObject& request, std::chrono::milliseconds timeout) {
                                          return InstanceGuard::ask(socket, request, timeout);
                                      },
                                      [] { QThread::sleep(1); }, ::isatty(STDOUT_FILENO) != 0};
    return CompanionCommandLine::run(command, io);
}

// A launch that cannot go on: what is wrong and what to do, in words, then the error's type for a
// bug report.
void reportLaunchFailure(const std::exception_ptr& error)
{
    QString words = QStringLiteral("the companion could not open its library.");
    QString type = QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& failure) {
        words = QStringLiteral("the folder or file %1 cannot be used (%2). Make sure it exists, belongs to you and "
                               "can be written, or point XDG_CONFIG_HOME, XDG_DATA_HOME or XDG_STATE_HOME to a "
                               "folder you own, then start again.")
                    .arg(failure.path().isEmpty() ? QStringLiteral("(unnamed)") : failure.path(),
                         QString::fromLocal8Bit(std::strerror(failure.errorNumber())));
        type = failure.typeName() + u'.' + failure.caseName();
    } catch (const Error& failure) {
        words = QStringLiteral("the companion's library store could not be opened. If another program is using "
                               "it, close that program and start again.");
        type = failure.typeName() + u'.' + failure.caseName();
    } catch (...) {}
    std::fprintf(stderr, "pellora-companion: cannot start: %s\nFailed to bootstrap persistence: %s: %s\n",
                 qPrintable(words), qPrintable(type), qPrintable(errorDescription(error)));
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt removes the options it knows from argv; the launch switches are read from a copy.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CompanionCommandLine::Parsed parsed = CompanionCommandLine::parse(arguments);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr,
                     "pellora-companion: %s\nUsage: pellora-companion [--pairing-code [--wait] | --status [--json] | "
                     "--pause | --resume]\n",
                     qPrintable(parsed.error));
        return CompanionCommandLine::exitUsage;
    }
    if (parsed.command)
        return runCommand(argc, argv, *parsed.command);
    const int signalPipe = TerminationSignals::install();
    // Info and above by default; QT_LOGGING_RULES, read after these rules, raises or lowers it.
    QLoggingCategory::setFilterRules(QStringLiteral("app.pellora.*.debug=false"));

    // Without a display the companion runs headless.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The web view's sandbox refuses to start as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("pellora-companion: running as root; the web view's sandbox is off\n", stderr);
    }
    WebDocumentScheme::registerScheme();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pellora"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppEnvironment environment = AppEnvironment::fromProcess(arguments);
    // The capture tool's light and dark desktops; nothing unless it names a palette file.
    CompanionTestingPalette::follow(environment.environment, &application);

    // Two companions would share one Mac id and overwrite each other's stores. Test runs keep
    // nothing on disk, so any number of them may run.
    std::unique_ptr<InstanceGuard> guard;
    if (!AppLaunchMode::isTestRun(false, environment.arguments, environment.environment)) {
        const QString lockDirectory = environment.paths.applicationSupport();
        QString socket;
        try {
            socket = companionSocket(environment.paths);
            guard = InstanceGuard::acquire(lockDirectory, socket);
        } catch (...) {
            reportLaunchFailure(std::current_exception());
            return 1;
        }
        if (!guard) {
            if (InstanceGuard::activateRunningInstance(socket, std::chrono::seconds(2))) {
                std::fputs("pellora-companion: already running\n", stderr);
                return 0;
            }
            const std::optional<qint64> holder = InstanceGuard::lockHolder(lockDirectory);
            std::fprintf(stderr,
                         "pellora-companion: another process (%s) holds %s/%s but does not answer on %s; "
                         "end that process or wait for it, then start again\n",
                         holder ? qPrintable(QStringLiteral("pid ") + QString::number(*holder)) : "pid unknown",
                         qPrintable(lockDirectory), InstanceGuard::lockFileName, qPrintable(socket));
            return 1;
        }
        if (!guard->isListening())
            std::fprintf(stderr,
                         "pellora-companion: cannot listen on %s (%s); later launches and commands cannot reach "
                         "this companion\n",
                         qPrintable(socket), qPrintable(guard->listenError()));
    }

    {
        auto creating = CpuLanguageModelBackend::create(
            SystemModelFolderSetting::source(TypedDefaults::standard(environment.paths), environment.paths),
            *environment.monotonicClock);
        SystemLanguageModel::installDefaultBackend(blockingWait(std::move(creating)));
    }

    std::unique_ptr<PelloraMacApp> app;
    QuitCoordinator::Exits exits{[&app] {
                                     if (app)
                                         app->closeWindows();
                                     QCoreApplication::exit(0);
                                 },
                                 [] {
                                     std::fflush(stdout);
                                     std::fflush(stderr);
                                     ::_exit(0);
                                 }};
    try {
        app = std::make_unique<PelloraMacApp>(std::move(environment), exits);
    } catch (...) {
        reportLaunchFailure(std::current_exception());
        return 1;
    }
    app->quitCoordinator().watchSignals(signalPipe);
    // The longest time the event loop does not turn, for --status; it measures from the loop's
    // start, once the windows are built. A suspended computer is no stall.
    MainThreadStallProbe stallProbe(SystemMonotonicClock::suspending(), stallProbeInterval);
    std::unique_ptr<CompanionRemoteCommands> commands;
    if (guard) {
        QObject::connect(guard.get(), &InstanceGuard::activationRequested, app.get(), &PelloraMacApp::activate);
        if (CompanionMacController* controller = app->controller()) {
            commands = std::make_unique<CompanionRemoteCommands>(controller->weak_from_this(), &stallProbe);
            guard->setRequestHandler([held = commands.get()](const QJsonObject& request, InstanceGuard::Reply reply) {
                held->handle(request, std::move(reply));
            });
        }
    }
    app->showScenes();

    stallProbe.start();
    const int status = QApplication::exec();
    if (guard)
        guard->setRequestHandler({});
    // The controller, then the composition root, then the system model go before the application
    // object: a loaded model's release timer is cancelled through the event loop, which must still
    // be there (left to the static destructors, it was not, and the quit crashed).
    app.reset();
    SystemLanguageModel::installDefaultBackend(nullptr);
    return status;
}
